#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Conversions between the system's UTF-16 text and the bytes the operating
// system and the terminal deal in.
namespace trimeld::platform {

/// Text to UTF-8 for showing it: an unpaired surrogate, and so every byte a
/// file name held that was not UTF-8, becomes U+FFFD.
[[nodiscard]] std::string ToUtf8(std::u16string_view text);
/// UTF-8 to text for showing it: malformed bytes become U+FFFD.
[[nodiscard]] std::u16string FromUtf8(std::string_view bytes);

/// A file name as the system gave it, decoded without loss: valid UTF-8
/// decodes as usual, and each byte that is not part of valid UTF-8 becomes
/// the lone surrogate U+DC80 + (byte - 0x80), which NameToBytes turns back
/// into that byte. Any byte string survives NameToBytes(NameFromBytes(b)).
[[nodiscard]] std::u16string NameFromBytes(std::string_view bytes);
/// The bytes a file name stands for; nothing when no file could have it:
/// it holds U+0000 or a lone surrogate that stands for no byte.
[[nodiscard]] std::optional<std::string> NameToBytes(std::u16string_view name);

/// The name as it is shown: every lone surrogate (a byte that was not
/// UTF-8) becomes U+FFFD.
[[nodiscard]] std::u16string DisplayName(std::u16string_view name);

/// Bytes (a file name, an argument) as a message shows them: in single
/// quotes, as a POSIX shell would take them back, with every control
/// character (C0, DEL, C1) and every byte that is not part of valid UTF-8
/// written as a $'...' escape, so that one name stays one line and no
/// terminal sequence passes. "a b" gives 'a b', "a\nb" gives
/// 'a'$'\n''b', "it's" gives 'it'\''s', ESC gives $'\033', the byte 0xFF
/// gives $'\377', an empty string gives ''.
[[nodiscard]] std::string ShellQuoted(std::string_view bytes);
/// ShellQuoted of the bytes a file name stands for (NameToBytes), or of its
/// UTF-8 text when it stands for none.
[[nodiscard]] std::string ShellQuotedName(std::u16string_view name);

/// The lower-case form of a character where it has one of the same length
/// (ICU on POSIX systems, the system's table on Windows).
[[nodiscard]] char16_t LowerCaseChar(char16_t ch) noexcept;

namespace detail {
/// One step through UTF-8 text: the code point of the well-formed sequence
/// at bytes[at] and its length, or -1 and the length of the ill-formed
/// part to step over (at least 1 byte). at must be inside bytes.
struct TUtf8Step {
    std::int32_t codePoint;
    std::size_t length;
};
[[nodiscard]] TUtf8Step NextUtf8(std::string_view bytes, std::size_t at) noexcept;
} // namespace detail

/// The columns a terminal gives a character: 0 for a combining mark or a
/// format character, 2 for a wide or full-width one (East Asian scripts), 1
/// otherwise (ICU's data on POSIX systems, the system's character types on
/// Windows).
[[nodiscard]] int CharacterColumns(std::int32_t codePoint) noexcept;

/// Decimal text of a signed integer.
[[nodiscard]] std::u16string IntToText(std::int64_t value);

} // namespace trimeld::platform
