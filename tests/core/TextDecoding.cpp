#include "TextDecoding.h"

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

std::u16string& TUtf16LineSplitter::Input() {
    text.erase(0, pos);
    scanned -= pos;
    pos = 0;
    return text;
}

TUtf16LineSplitter::TStep TUtf16LineSplitter::Next(std::u16string_view& line) {
    if (ended)
        return TStep::End;
    if (afterCr) {
        // Whether the LF of a CR LF pair follows may be for the next piece to say.
        if (pos == text.size()) {
            if (!finished)
                return TStep::NeedMore;
            ended = true;
            return TStep::End;
        }
        if (text[pos] == u'\n')
            scanned = ++pos;
        afterCr = false;
    }
    const auto isBreak = [](char16_t ch) { return ch == u'\r' || ch == u'\n' || ch == 0; };
    const std::size_t end = static_cast<std::size_t>(
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(scanned), text.end(), isBreak) -
        text.begin());
    if (end == text.size()) {
        scanned = end;
        if (!finished)
            return TStep::NeedMore;
        ended = true;
        if (pos == end)
            return TStep::End; // a break at the very end opens no further line
        line = std::u16string_view(text).substr(pos, end - pos);
        pos = end;
        return TStep::Line;
    }
    line = std::u16string_view(text).substr(pos, end - pos);
    const char16_t breakChar = text[end];
    pos = scanned = end + 1;
    if (breakChar == 0) {
        // U+0000 ends the text; the characters before it on its line are its last line.
        ended = true;
        return line.empty() ? TStep::End : TStep::Line;
    }
    afterCr = breakChar == u'\r';
    return TStep::Line;
}

} // namespace detail

TLineReader::TLineReader(platform::TStream& aStream, std::size_t chunkSize)
    : stream(aStream), chunk(std::max<std::size_t>(chunkSize, 4)) {}

std::size_t TLineReader::ReadChunk() {
    const auto got = stream.Read(chunk.data(), chunk.size());
    if (!got)
        RaiseReadFailure(stream, got.Error());
    return *got;
}

void TLineReader::Start() {
    started = true;
    const std::int64_t textStart = stream.Position();
    // The marker test needs three bytes, which a stream may deliver one at a time.
    std::size_t have = 0;
    while (have < 3) {
        const auto got = stream.Read(chunk.data() + have, chunk.size() - have);
        if (!got)
            RaiseReadFailure(stream, got.Error());
        if (*got == 0) {
            streamEnded = true;
            break;
        }
        have += *got;
    }
    std::size_t marker = 0;
    const auto encoding = detail::DetectEncoding({chunk.data(), have}, marker);
    decoder = detail::TTextDecoder(encoding);

    if (encoding == detail::TTextEncoding::Utf8) {
        // A flaw anywhere voids the whole text, so the bytes are checked to
        // the end before the first line is given out, and read again.
        detail::TTextDecoder check(encoding);
        std::u16string scratch;
        check.Decode({chunk.data() + marker, have - marker}, streamEnded, scratch);
        while (!streamEnded && check.WellFormed()) {
            scratch.clear();
            const std::size_t got = ReadChunk();
            streamEnded = got == 0;
            check.Decode({chunk.data(), got}, streamEnded, scratch);
        }
        if (!check.WellFormed()) {
            SkipRest();
            splitter.Finish();
            return;
        }
        if (!stream.Seek(textStart + static_cast<std::int64_t>(marker)))
            RaiseReadFailure(stream, ESPIPE);
        streamEnded = false;
        return;
    }

    decoder.Decode({chunk.data() + marker, have - marker}, streamEnded, splitter.Input());
    if (streamEnded)
        splitter.Finish();
}

bool TLineReader::Next(std::u16string_view& line) {
    if (!started)
        Start();
    for (;;) {
        switch (splitter.Next(line)) {
        case detail::TUtf16LineSplitter::TStep::Line:
            ++lineNumber;
            return true;
        case detail::TUtf16LineSplitter::TStep::End:
            return false;
        case detail::TUtf16LineSplitter::TStep::NeedMore: {
            const std::size_t got = ReadChunk();
            streamEnded = got == 0;
            decoder.Decode({chunk.data(), got}, streamEnded, splitter.Input());
            if (streamEnded)
                splitter.Finish();
            break;
        }
        }
    }
}

void TLineReader::SkipRest() {
    if (!started)
        Start();
    while (!streamEnded)
        streamEnded = ReadChunk() == 0;
}

} // namespace trimeld
