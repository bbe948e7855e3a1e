/*
 * Decodes a whole byte text by its leading marker and serves it line by line. TLineReader does
 * nothing until the first Next, which calls Start once: Start reads the stream to its end in
 * pieces of chunkSize, decodes all the bytes with DecodeText and keeps the lines SplitLines gives.
 * Next then hands out views into those kept lines.
 */
#include "TextDecoding.h"

#include "TestSupport.h"
#include "TextModel.h"

#include "base/Failures.h"
#include "platform/CodePage.h"

#include <algorithm>

namespace trimeld {
namespace detail {

std::optional<std::u16string> DecodeText(std::string_view bytes) {
    // The system's strict conversion: no overlong forms, no surrogates,
    // nothing above U+10FFFF, no sequence cut short.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return test::DecodeStrictUtf8(bytes.substr(3));
    const std::string_view marker = bytes.substr(0, 2);
    if (marker == "\xFF\xFE" || marker == "\xFE\xFF") {
        const bool littleEndian = marker == "\xFF\xFE";
        std::u16string text;
        // i + 1 < size leaves out a last odd byte: with the marker and seven bytes after it, pairs
        // start at 2, 4 and 6, and the byte at 8 is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned first = static_cast<unsigned char>(bytes[i]);
            const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
            text += static_cast<char16_t>(littleEndian ? first | second << 8 : first << 8 | second);
        }
        return text;
    }
    return platform::DecodeAnsi(bytes);
}

} // namespace detail

// The floor of 1 keeps each read asking for bytes; a request of 0 would return 0 and end reading
// at once with no text.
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
    const std::optional<std::u16string> text = detail::DecodeText(bytes);
    if (!text)
        return; // a flaw anywhere in UTF-8 voids the whole text
    TLineList list;
    SplitLines(*text, list);
    for (std::int32_t i = 0; i < list.Count(); ++i)
        lines.push_back(list.Read(i));
}

bool TLineReader::Next(std::u16string_view& line) {
    if (!started)
        Start();
    // lineNumber is both the index of the next line and the count already given, which is why
    // LineNumber reads as 1-based.
    if (lineNumber == static_cast<std::int64_t>(lines.size()))
        return false;
    line = lines[static_cast<std::size_t>(lineNumber++)];
    return true;
}

} // namespace trimeld
