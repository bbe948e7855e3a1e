#pragma once

#include "platform/Files.h"
#include "stl/TextRules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The model's text loader below the lines: the leading marker picks a
// decoding (the ANSI code page, UTF-8 or UTF-16), and the decoded UTF-16
// text is split into lines. The reader reads only code-page bytes; the model
// decodes, so that the tests hold the bytes against the characters they
// stand for.
namespace trimeld {
namespace detail {

enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

/// The decoding selected by the first bytes of a text, and the length of its marker.
[[nodiscard]] TTextEncoding DetectEncoding(std::string_view firstBytes,
                                           std::size_t& markerLength) noexcept;

/// Decodes bytes handed over piece by piece; a character cut by the end of one
/// piece is completed by the next.
class TTextDecoder {
public:
    explicit TTextDecoder(TTextEncoding textEncoding) noexcept : encoding(textEncoding) {}
    /// Appends the characters of bytes to text. last: no bytes follow.
    void Decode(std::string_view bytes, bool last, std::u16string& text);
    /// False once UTF-8 input has turned out not to be well-formed.
    [[nodiscard]] bool WellFormed() const noexcept { return wellFormed; }

private:
    void DecodeUtf8(std::string_view bytes, std::u16string& text);

    TTextEncoding encoding;
    bool wellFormed = true;
    // A UTF-8 sequence under way: its value so far, bytes still due and the
    // range the next byte must lie in.
    std::uint32_t utf8Value = 0;
    int utf8Due = 0;
    unsigned char utf8Low = 0x80;
    unsigned char utf8High = 0xBF;
    // The first byte of a UTF-16 unit cut by a piece boundary.
    int utf16Pending = -1;
};

/// Line splitting over UTF-16 text that arrives piece by piece, by the rules
/// of detail::TLineSplitter over bytes. The lines taken out are dropped from
/// its buffer on the next Input().
class TUtf16LineSplitter {
public:
    enum class TStep { Line, NeedMore, End };
    /// The buffer to append the next piece to.
    [[nodiscard]] std::u16string& Input();
    /// No more text will be appended.
    void Finish() noexcept { finished = true; }
    /// Splits off the next line into line (valid until the next Input()).
    /// NeedMore: append a piece or Finish(), then call again.
    [[nodiscard]] TStep Next(std::u16string_view& line);

private:
    std::u16string text;
    std::size_t pos = 0;     // start of the line under way
    std::size_t scanned = 0; // no break between pos and here
    bool finished = false;
    bool ended = false;
    bool afterCr = false; // the last line ended at a CR; one LF may follow
};

} // namespace detail

/// The lines of a stream read piece by piece, decoded by its leading marker.
/// UTF-8 text is checked in a first pass over the stream and read again from
/// the marker in a second, which needs a stream that can seek.
class TLineReader {
public:
    explicit TLineReader(platform::TStream& aStream, std::size_t chunkSize = cTEXT_CHUNK_SIZE);
    /// The next line, empty ones included; false at the end of the text. The
    /// view stays valid until the next call. Throws TIoError when a read or
    /// a seek fails.
    [[nodiscard]] bool Next(std::u16string_view& line);
    /// The 1-based number of the line Next gave last; 0 before the first.
    [[nodiscard]] std::int64_t LineNumber() const noexcept { return lineNumber; }
    /// Reads the rest of the stream, which the text after a U+0000 leaves unread.
    void SkipRest();

private:
    void Start();
    std::size_t ReadChunk();

    platform::TStream& stream;
    std::vector<char> chunk;
    detail::TTextDecoder decoder{detail::TTextEncoding::Ansi};
    detail::TUtf16LineSplitter splitter;
    bool started = false;
    bool streamEnded = false;
    std::int64_t lineNumber = 0;
};

} // namespace trimeld
