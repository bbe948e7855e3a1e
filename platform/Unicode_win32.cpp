/*
 * Implements the same helpers with the system's UTF-8 converters instead of ICU. NextUtf8 finds
 * each well-formed sequence by having the system decode longer and longer prefixes. FromUtf8 and
 * NameFromBytes both step with it, so they agree on which bytes are ill-formed. DisplayName
 * replaces lone surrogates before any conversion to UTF-8, and NameToBytes converts runs of
 * ordinary text in one call each, placing escaped bytes between them.
 */
#include "platform/Unicode.h"

#include <cstdint>

#include <windows.h>

// The UTF-8 conversions of the system: Debian has no ICU for MinGW, and
// Windows converts UTF-8 itself (MultiByteToWideChar, WideCharToMultiByte).
namespace trimeld::platform {
namespace {

// Escaped bytes are 0x80..0xFF: bytes below 0x80 are always valid UTF-8.
constexpr char16_t cESCAPE_FIRST = 0xDC80;
constexpr char16_t cESCAPE_LAST = 0xDCFF;

bool IsHigh(char16_t ch) noexcept {
    return ch >= 0xD800 && ch <= 0xDBFF;
}
bool IsLow(char16_t ch) noexcept {
    return ch >= 0xDC00 && ch <= 0xDFFF;
}

// Well-formed UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view text) {
    if (text.empty())
        return;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    // The first call only measures the UTF-8 length, and the second writes into the grown string;
    // a length of zero or less means failure, and then nothing is appended.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data() + at, length,
                          nullptr, nullptr);
}

} // namespace

std::string ToUtf8(std::u16string_view text) {
    // Windows' own conversion of a lone surrogate differs between versions:
    // each becomes U+FFFD first.
    std::string out;
    AppendUtf8(out, DisplayName(text));
    return out;
}

std::u16string FromUtf8(std::string_view bytes) {
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        const auto step = detail::NextUtf8(bytes, i);
        i += step.length;
        // Here NextUtf8 steps over ill-formed text one byte at a time, so each such byte becomes
        // its own U+FFFD.
        if (step.codePoint < 0) {
            out += u'\xFFFD';
            continue;
        }
        wchar_t units[2];
        // The span is known to be well-formed, so the system yields one unit or a surrogate pair.
        const int count = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start,
                                                static_cast<int>(step.length), units, 2);
        out.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(count));
    }
    return out;
}

std::u16string NameFromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        const auto step = detail::NextUtf8(bytes, i);
        i += step.length;
        if (step.codePoint < 0) {
            // The step covers a single byte here, so exactly one escape is added: 0xFF becomes
            // U+DCFF.
            for (std::size_t k = start; k < i; ++k)
                out += static_cast<char16_t>(cESCAPE_FIRST +
                                             (static_cast<unsigned char>(bytes[k]) - 0x80));
            continue;
        }
        wchar_t units[2];
        const int count = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start,
                                                static_cast<int>(step.length), units, 2);
        out.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(count));
    }
    return out;
}

std::optional<std::string> NameToBytes(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t run = 0; // start of the well-formed part not yet converted
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t ch = name[i];
        if (ch == 0)
            return std::nullopt;
        // A surrogate pair is ordinary text and stays in the current run.
        if (IsHigh(ch) && i + 1 < name.size() && IsLow(name[i + 1])) {
            ++i;
            continue;
        }
        if (!IsHigh(ch) && !IsLow(ch))
            continue;
        if (ch < cESCAPE_FIRST || ch > cESCAPE_LAST)
            return std::nullopt;
        // The run before the escape is converted first so that the bytes keep their order: u"a",
        // U+DCFF, u"b" gives 'a', 0xFF, then 'b' at the end.
        AppendUtf8(out, name.substr(run, i - run));
        out += static_cast<char>(0x80 + (ch - cESCAPE_FIRST));
        run = i + 1;
    }
    AppendUtf8(out, name.substr(run));
    return out;
}

std::u16string DisplayName(std::u16string_view name) {
    std::u16string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A valid pair is skipped whole; every other surrogate unit becomes U+FFFD in place.
        if (IsHigh(out[i]) && i + 1 < out.size() && IsLow(out[i + 1]))
            ++i;
        else if (IsHigh(out[i]) || IsLow(out[i]))
            out[i] = 0xFFFD;
    }
    return out;
}

detail::TUtf8Step detail::NextUtf8(std::string_view bytes, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return {lead, 1};
    // The shortest prefix that the system takes as well-formed UTF-8 (it
    // refuses surrogates, overlong forms and values beyond U+10FFFF).
    for (std::size_t length = 2; length <= 4 && at + length <= bytes.size(); ++length) {
        wchar_t units[2];
        const int count = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                                static_cast<int>(length), units, 2);
        if (count == 1)
            return {static_cast<std::int32_t>(units[0]), length};
        if (count == 2)
            return {0x10000 + ((static_cast<std::int32_t>(units[0]) - 0xD800) << 10) +
                        (static_cast<std::int32_t>(units[1]) - 0xDC00),
                    length};
    }
    // Nothing up to four bytes decodes, or the text ends first, so one byte is stepped over as
    // ill-formed.
    return {-1, 1};
}

char16_t LowerCaseChar(char16_t ch) noexcept {
    wchar_t text[1] = {static_cast<wchar_t>(ch)};
    ::CharLowerBuffW(text, 1);
    return static_cast<char16_t>(text[0]);
}

int CharacterColumns(std::int32_t codePoint) noexcept {
    if (codePoint < 0 || codePoint > 0xFFFF)
        return codePoint >= 0x20000 && codePoint <= 0x3FFFF ? 2 : 1; // CJK ideographs
    const wchar_t ch = static_cast<wchar_t>(codePoint);
    WORD type = 0;
    // When the system cannot classify the character, one column is assumed.
    if (!::GetStringTypeW(CT_CTYPE3, &ch, 1, &type))
        return 1;
    if ((type & C3_NONSPACING) != 0)
        return 0;
    // Full-width forms, ideographs and kana take two columns; everything else takes one.
    return (type & (C3_FULLWIDTH | C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA)) != 0 ? 2 : 1;
}

} // namespace trimeld::platform
