/*
 * Writes whole texts to the C standard streams and flushes each time, so any failure shows at once
 * as its errno code.
 */
#include "platform/Console.h"

#include <cerrno>
#include <cstdio>

namespace trimeld::platform {
namespace {

TStatus WriteWhole(std::FILE* stream, std::string_view text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (std::fflush(stream) == 0 && written)
        return {};
    // EIO is reported when the failure left errno at zero.
    return Failed(errno != 0 ? errno : EIO);
}

} // namespace

TStatus WriteStandardError(std::string_view text) {
    return WriteWhole(stderr, text);
}

TStatus WriteStandardOutput(std::string_view text) {
    return WriteWhole(stdout, text);
}

} // namespace trimeld::platform
