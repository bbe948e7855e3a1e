#pragma once

#include "platform/Files.h"
#include "stl/TextRules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

/// The text the bytes stand for, decoded by their leading marker: after
/// EF BB BF as UTF-8, and nothing at all when that is not well-formed
/// anywhere; after FF FE or FE FF as UTF-16, little or big endian, a final
/// odd byte dropped; without a marker in the ANSI code page.
[[nodiscard]] std::optional<std::u16string> DecodeText(std::string_view bytes);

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
