/*
 * Converts whole texts between bytes and UTF-16 one unit at a time, through the byte and character
 * functions of the system's code page, so the output is always as long as the input.
 */
#include "platform/CodePage.h"

// Whole texts, byte by byte, on every system.
namespace trimeld::platform {

std::u16string DecodeAnsi(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = DecodeAnsiByte(static_cast<unsigned char>(bytes[i]));
    return text;
}

std::string EncodeAnsi(std::u16string_view text) {
    std::string bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = EncodeAnsiChar(text[i]);
    return bytes;
}

} // namespace trimeld::platform
