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

} // namespace detail

/// The lines of a stream, decoded by its leading marker: the whole text
/// from the stream's position is read and decoded at once, then split by
/// the model's line rules (SplitLines). UTF-8 text with a flaw anywhere has
/// no lines at all.
class TLineReader {
public:
    /// chunkSize: how many bytes each read asks for.
    explicit TLineReader(platform::TStream& aStream, std::size_t chunkSize = cTEXT_CHUNK_SIZE);
    /// The next line, empty ones included; false at the end of the text.
    /// Throws TIoError when a read fails.
    [[nodiscard]] bool Next(std::u16string_view& line);
    /// The 1-based number of the line Next gave last; 0 before the first.
    [[nodiscard]] std::int64_t LineNumber() const noexcept { return lineNumber; }

private:
    void Start();

    platform::TStream& stream;
    std::size_t chunkSize;
    std::vector<std::u16string> lines;
    bool started = false;
    std::int64_t lineNumber = 0;
};

} // namespace trimeld
