#include "platform/Unicode.h"

#include <charconv>
#include <cstdint>

// What turns bytes and names into messages the same way on every system.
namespace trimeld::platform {
namespace {

// The escape of one byte inside $'...': the C names where the shell has
// them, three octal digits otherwise.
void AppendEscape(std::string& out, unsigned char byte) {
    static constexpr char cNAMED[] = "abtnvfr"; // 7 to 13
    out += '\\';
    if (byte >= 7 && byte <= 13) {
        out += cNAMED[byte - 7];
        return;
    }
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

} // namespace

std::string ShellQuoted(std::string_view bytes) {
    enum { Outside, Quoted, Escaped } state = Outside;
    std::string out;
    const auto enter = [&](decltype(state) wanted) {
        if (state == wanted)
            return;
        if (state != Outside)
            out += '\'';
        if (wanted == Quoted)
            out += '\'';
        else if (wanted == Escaped)
            out += "$'";
        state = wanted;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        const auto [ch, length] = detail::NextUtf8(bytes, i);
        i += length;
        // A control character, or bytes that are not UTF-8.
        if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F)) {
            enter(Escaped);
            for (std::size_t b = start; b < i; ++b)
                AppendEscape(out, static_cast<unsigned char>(bytes[b]));
        } else if (ch == '\'') {
            enter(Outside);
            out += "\\'";
        } else {
            enter(Quoted);
            out.append(bytes.substr(start, i - start));
        }
    }
    if (out.empty())
        return "''";
    enter(Outside);
    return out;
}

std::string ShellQuotedName(std::u16string_view name) {
    const auto bytes = NameToBytes(name);
    return ShellQuoted(bytes ? *bytes : ToUtf8(name));
}

std::u16string IntToText(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::u16string(buffer, result.ptr);
}

} // namespace trimeld::platform
