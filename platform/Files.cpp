/*
 * Holds the parts of the file layer that are the same on every system: reads and seeks on the
 * in-memory stream, and trimming of the system's error texts.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cstring>

// What the file layer does the same way on every system.
namespace trimeld::platform {

TResult<std::size_t> TMemoryStream::Read(void* buffer, std::size_t size) {
    const std::size_t count = pos < data.size() ? std::min(size, data.size() - pos) : 0;
    if (count > 0)
        std::memcpy(buffer, data.data() + pos, count);
    pos += count;
    return count;
}

bool TMemoryStream::Seek(std::int64_t position) {
    if (position < 0)
        return false;
    // A position past the end is accepted, and Read then gives 0 bytes.
    pos = static_cast<std::size_t>(position);
    return true;
}

std::u16string_view detail::TrimErrorText(std::u16string_view text) noexcept {
    // For example, "Access denied.\r\n" becomes "Access denied".
    while (!text.empty() && (text.back() <= u' ' || text.back() == u'.'))
        text.remove_suffix(1);
    return text;
}

} // namespace trimeld::platform
