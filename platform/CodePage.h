#pragma once

#include <string>
#include <string_view>

namespace trimeld::platform {

/// The code page that stands for the system's ANSI code page, always a
/// single-byte one. On Windows it is the system's (GetACP) when that is
/// single-byte (874, 1250 to 1258), and Windows-1252 otherwise: a
/// double-byte code page (932, 936, 949, 950) or UTF-8 would make one byte
/// half a character. Elsewhere it is Windows-1252, fixed, so that reading
/// and writing never depend on the machine's locale.
[[nodiscard]] unsigned AnsiCodePage() noexcept;

/// A byte's character in AnsiCodePage: every byte decodes to exactly one
/// character, and never to U+0000..U+007F from 0x80 up.
[[nodiscard]] char16_t DecodeAnsiByte(unsigned char byte) noexcept;

/// Decodes bytes character by character with DecodeAnsiByte.
[[nodiscard]] std::u16string DecodeAnsi(std::string_view bytes);

/// The byte for a character; a character outside the code page becomes "?"
/// (on Windows, what the system's conversion makes of it: a similar letter
/// where it knows one, "?" otherwise).
[[nodiscard]] char EncodeAnsiChar(char16_t ch) noexcept;

/// Encodes a text with EncodeAnsiChar, one byte per UTF-16 code unit.
[[nodiscard]] std::string EncodeAnsi(std::u16string_view text);

} // namespace trimeld::platform
