#include "TextDecoding.h"

#include "TextModel.h"

#include "base/Failures.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>

namespace trimeld {
namespace detail {

TTextEncoding DetectEncoding(std::string_view firstBytes, std::size_t& markerLength) noexcept {
    if (firstBytes.substr(0, 3) == "\xEF\xBB\xBF") {
        markerLength = 3;
        return TTextEncoding::Utf8;
    }
    markerLength = 2;
    if (firstBytes.substr(0, 2) == "\xFF\xFE")
        return TTextEncoding::Utf16LE;
    if (firstBytes.substr(0, 2) == "\xFE\xFF")
        return TTextEncoding::Utf16BE;
    markerLength = 0;
    return TTextEncoding::Ansi;
}

void TTextDecoder::Decode(std::string_view bytes, bool last, std::u16string& text) {
    switch (encoding) {
    case TTextEncoding::Ansi: {
        const std::size_t start = text.size();
        text.resize(start + bytes.size());
        char16_t* out = text.data() + start;
        // ASCII is most of any text STL and decodes to itself; a piece made
        // only of it takes a plain widening loop, which the compiler vectorises.
        unsigned char high = 0;
        for (const char ch : bytes)
            high |= static_cast<unsigned char>(ch);
        if (high < 0x80) {
            for (const char ch : bytes)
                *out++ = static_cast<unsigned char>(ch);
            break;
        }
        for (const char ch : bytes)
            *out++ = platform::DecodeAnsiByte(static_cast<unsigned char>(ch));
        break;
    }
    case TTextEncoding::Utf8:
        DecodeUtf8(bytes, text);
        if (last && utf8Due > 0)
            wellFormed = false; // the text ends inside a sequence
        break;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
        const bool littleEndian = encoding == TTextEncoding::Utf16LE;
        for (const char ch : bytes) {
            const unsigned byte = static_cast<unsigned char>(ch);
            if (utf16Pending < 0) {
                utf16Pending = static_cast<int>(byte);
                continue;
            }
            const auto first = static_cast<unsigned>(utf16Pending);
            text += static_cast<char16_t>(littleEndian ? first | byte << 8 : first << 8 | byte);
            utf16Pending = -1;
        }
        if (last)
            utf16Pending = -1; // a final odd byte is dropped
        break;
    }
    }
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF. Characters above U+FFFF become surrogate pairs.
void TTextDecoder::DecodeUtf8(std::string_view bytes, std::u16string& text) {
    for (const char ch : bytes) {
        if (!wellFormed)
            return; // the whole text is void; the rest need not be decoded
        const auto byte = static_cast<unsigned char>(ch);
        if (utf8Due > 0) {
            if (byte < utf8Low || byte > utf8High) {
                wellFormed = false;
                continue;
            }
            utf8Value = utf8Value << 6 | (byte & 0x3Fu);
            utf8Low = 0x80;
            utf8High = 0xBF;
            if (--utf8Due > 0)
                continue;
        } else if (byte < 0x80) {
            utf8Value = byte;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            utf8Value = byte & 0x1Fu;
            utf8Due = 1;
            continue;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            utf8Value = byte & 0x0Fu;
            utf8Due = 2;
            utf8Low = byte == 0xE0 ? 0xA0 : 0x80;
            utf8High = byte == 0xED ? 0x9F : 0xBF;
            continue;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            utf8Value = byte & 0x07u;
            utf8Due = 3;
            utf8Low = byte == 0xF0 ? 0x90 : 0x80;
            utf8High = byte == 0xF4 ? 0x8F : 0xBF;
            continue;
        } else {
            wellFormed = false;
            continue;
        }
        if (utf8Value >= 0x10000) {
            const std::uint32_t offset = utf8Value - 0x10000;
            text += static_cast<char16_t>(0xD800 + (offset >> 10));
            text += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        } else {
            text += static_cast<char16_t>(utf8Value);
        }
    }
}

} // namespace detail

TLineReader::TLineReader(platform::TStream& aStream, std::size_t size)
    : stream(aStream), chunkSize(std::max<std::size_t>(size, 1)) {}

void TLineReader::Start() {
    started = true;
    std::string bytes;
    for (;;) {
        const std::size_t before = bytes.size();
        bytes.resize(before + chunkSize);
        const auto got = stream.Read(bytes.data() + before, chunkSize);
        if (!got)
            RaiseReadFailure(stream, got.Error());
        bytes.resize(before + *got);
        if (*got == 0)
            break;
    }
    std::size_t marker = 0;
    detail::TTextDecoder decoder(detail::DetectEncoding(bytes, marker));
    std::u16string text;
    decoder.Decode(std::string_view(bytes).substr(marker), true, text);
    // A flaw anywhere in UTF-8 voids the whole text.
    if (!decoder.WellFormed())
        return;
    TLineList list;
    SplitLines(text, list);
    for (std::int32_t i = 0; i < list.Count(); ++i)
        lines.push_back(list.Read(i));
}

bool TLineReader::Next(std::u16string_view& line) {
    if (!started)
        Start();
    if (lineNumber == static_cast<std::int64_t>(lines.size()))
        return false;
    line = lines[static_cast<std::size_t>(lineNumber++)];
    return true;
}

} // namespace trimeld
