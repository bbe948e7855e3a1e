/*
 * Implements the Unicode helpers on POSIX systems with ICU. The display conversions use ICU's
 * substituting converters. The lossless file-name pair walks code points itself with U8_NEXT and
 * U16_NEXT, mapping each ill-formed byte to a surrogate in DC80..DCFF and back. NextUtf8 exposes
 * the same U8_NEXT step, and the case and width helpers read ICU's character properties.
 */
#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <charconv>
#include <cstdint>

namespace trimeld::platform {
namespace {

// Escaped bytes are 0x80..0xFF: bytes below 0x80 are always valid UTF-8.
constexpr char16_t cESCAPE_FIRST = 0xDC80;
constexpr char16_t cESCAPE_LAST = 0xDCFF;

} // namespace

std::string ToUtf8(std::u16string_view text) {
    if (text.empty())
        return {};
    // Each UTF-16 unit yields at most three bytes (a pair gives four bytes from two units, a lone
    // surrogate three for U+FFFD), so this buffer is large enough.
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    // On an ICU error the result is empty rather than partial.
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::u16string FromUtf8(std::string_view bytes) {
    if (bytes.empty())
        return {};
    // One unit per byte is enough: a four-byte sequence gives two units, and every shorter one
    // gives one.
    std::u16string out(bytes.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

std::u16string NameFromBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // ICU's U8_NEXT takes only well-formed UTF-8 (no surrogates, no
        // overlong forms) and skips a maximal ill-formed part when it fails.
        U8_NEXT(s, i, length, c);
        if (c >= 0) {
            if (c <= 0xFFFF) {
                out += static_cast<char16_t>(c);
            } else {
                out += static_cast<char16_t>(U16_LEAD(c));
                out += static_cast<char16_t>(U16_TRAIL(c));
            }
            continue;
        }
        // Each byte of the skipped ill-formed part gets its own escape, so the byte 0xFF becomes
        // U+DCFF.
        for (int32_t k = start; k < i; ++k)
            out += static_cast<char16_t>(cESCAPE_FIRST + (s[k] - 0x80));
    }
    return out;
}

std::optional<std::string> NameToBytes(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    const char16_t* s = name.data();
    const auto length = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U16_NEXT(s, i, length, c);
        if (c == 0)
            return std::nullopt;
        if (U_IS_SURROGATE(c)) {
            // U16_NEXT returns a lone unit as itself, so a high surrogate, or a low one outside
            // the escape range, stands for no byte.
            if (c < cESCAPE_FIRST || c > cESCAPE_LAST)
                return std::nullopt;
            out += static_cast<char>(0x80 + (c - cESCAPE_FIRST));
            continue;
        }
        char bytes[U8_MAX_LENGTH];
        int32_t used = 0;
        // Surrogates were dealt with above, so c is a scalar value, and U8_APPEND_UNSAFE encodes
        // it in at most U8_MAX_LENGTH bytes.
        U8_APPEND_UNSAFE(bytes, used, c);
        out.append(bytes, static_cast<std::size_t>(used));
    }
    return out;
}

std::u16string DisplayName(std::u16string_view name) {
    std::u16string out(name);
    const auto length = static_cast<int32_t>(out.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(out.data(), i, length, c);
        if (U_IS_SURROGATE(c))
            out[static_cast<std::size_t>(start)] = 0xFFFD;
    }
    return out;
}

detail::TUtf8Step detail::NextUtf8(std::string_view bytes, std::size_t at) noexcept {
    const auto* const text = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto i = static_cast<int32_t>(at);
    UChar32 c = 0;
    // ICU's U8_NEXT takes only well-formed UTF-8 (no surrogates, no
    // overlong forms) and steps over the longest broken prefix when it fails.
    U8_NEXT(text, i, static_cast<int32_t>(bytes.size()), c);
    // Every negative code point is reported as -1; the length is how far U8_NEXT advanced, at
    // least 1.
    return {c < 0 ? -1 : c, static_cast<std::size_t>(i) - at};
}

char16_t LowerCaseChar(char16_t ch) noexcept {
    const UChar32 lower = u_tolower(ch);
    // A lower-case form beyond the BMP cannot fit in one unit, so the character stays as it is.
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : ch;
}

int CharacterColumns(std::int32_t codePoint) noexcept {
    const auto category = U_GET_GC_MASK(codePoint);
    // Nonspacing and enclosing marks and format characters (Mn, Me, Cf) take no column.
    if ((category & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) != 0)
        return 0;
    const auto width = u_getIntPropertyValue(codePoint, UCHAR_EAST_ASIAN_WIDTH);
    // East Asian Wide and Fullwidth take two columns; Ambiguous and all others take one.
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

} // namespace trimeld::platform
