/*
 * Writes whole UTF-8 texts to the Windows standard handles. A console gets them converted to
 * UTF-16 through WriteConsoleW, and anything else gets the bytes through WriteFile. Both loops
 * advance by the count the system reports, so a partial write carries on from where it stopped.
 */
#include "platform/Console.h"

#include "platform/Unicode.h"

#include <algorithm>

#include <windows.h>

namespace trimeld::platform {
namespace {

TStatus Failure() noexcept {
    const DWORD error = ::GetLastError();
    // A failure that left no system code is reported as ERROR_WRITE_FAULT, so a failed status
    // never carries code zero.
    return Failed(error != 0 ? static_cast<int>(error) : ERROR_WRITE_FAULT);
}

TStatus WriteWhole(DWORD which, std::string_view text) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return Failed(ERROR_INVALID_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is; bytes it would take in its own
        // code page, which is seldom UTF-8.
        const std::u16string wide = FromUtf8(text);
        for (std::size_t at = 0; at < wide.size();) {
            // At most 8192 UTF-16 units go in each call, so a text of 20000 units goes as 8192,
            // 8192 and 3616.
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            DWORD done = 0;
            if (!::WriteConsoleW(handle, wide.data() + at, piece, &done, nullptr) || done == 0)
                return Failure();
            at += done;
        }
        return {};
    }
    for (std::size_t at = 0; at < text.size();) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 1u << 30));
        DWORD done = 0;
        // A call that writes nothing counts as a failure, or the loop would never end.
        if (!::WriteFile(handle, text.data() + at, piece, &done, nullptr) || done == 0)
            return Failure();
        at += done;
    }
    return {};
}

} // namespace

TStatus WriteStandardError(std::string_view text) {
    return WriteWhole(STD_ERROR_HANDLE, text);
}

TStatus WriteStandardOutput(std::string_view text) {
    return WriteWhole(STD_OUTPUT_HANDLE, text);
}

} // namespace trimeld::platform
