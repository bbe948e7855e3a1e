/*
 * Tests the text loader against byte texts in each decoding. LoadText fills a TLineList, and the
 * same bytes read through TLineReader in small pieces must give the same lines, so where a piece
 * ends never changes the result. Entries and ReadLines turn either path into a plain vector of
 * texts to compare.
 */
#include "TextDecoding.h"

#include "TextModel.h"
#include "platform/Files.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trimeld {
namespace {

using platform::TMemoryStream;

using TTexts = std::vector<std::u16string>;

TTexts Entries(const TLineList& list) {
    TTexts entries;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        entries.push_back(list.Read(i));
    return entries;
}

TTexts ReadLines(const std::string& bytes, std::size_t chunkSize) {
    TMemoryStream stream(bytes);
    TLineReader reader(stream, chunkSize);
    TTexts lines;
    std::u16string_view line;
    // Each view is copied into a string, as it points into the reader, which ends with this
    // function.
    while (reader.Next(line))
        lines.emplace_back(line);
    return lines;
}

// Bytes of the size given, as std::string would cut at the first zero byte.
template <std::size_t N> std::string Bytes(const char (&bytes)[N]) {
    return {bytes, N - 1};
}

const std::string cUTF8_MARKER = "\xEF\xBB\xBF";

TEST(TextDecoding, TextLoaderDecodesByTheLeadingMarker) {
    struct Case {
        const char* name;
        std::string bytes;
        TTexts lines;
    };
    // The flawed UTF-8 cases expect no lines at all, even for a good line before the flaw; a flaw
    // after U+0000 still voids everything, while a clean U+0000 only cuts the line it is on. Two
    // of the marker's three bytes make no marker and decode by the code page.
    const Case cases[] = {
        {"ANSI", Bytes("a\x80\xE9\n\xFF\x81"), {u"a\u20AC\u00E9", u"\u00FF\x81"}},
        {"ANSI, marker cut short", Bytes("\xEF\xBB"), {u"\u00EF\u00BB"}},
        {"UTF-8",
         cUTF8_MARKER + Bytes("a\xC3\xA9\r\n\xF0\x9F\x98\x80\xE2\x80\xA8"),
         {u"a\u00E9", u"\U0001F600\u2028"}},
        {"UTF-8, cut in a sequence", cUTF8_MARKER + Bytes("good\nbad\xC3"), {}},
        {"UTF-8, a surrogate", cUTF8_MARKER + Bytes("a\n\xED\xA0\x80"), {}},
        {"UTF-8, overlong", cUTF8_MARKER + Bytes("a\n\xC0\xAF"), {}},
        {"UTF-8, overlong of three", cUTF8_MARKER + Bytes("a\n\xE0\x80\xAF"), {}},
        {"UTF-8, above U+10FFFF", cUTF8_MARKER + Bytes("a\n\xF4\x90\x80\x80"), {}},
        {"UTF-8, flaw after U+0000", cUTF8_MARKER + Bytes("a\n\0\xFF"), {}},
        {"UTF-8, U+0000", cUTF8_MARKER + Bytes("a\nb\0c"), {u"a", u"b"}},
        {"UTF-16LE", Bytes("\xFF\xFEx\0\n\0\xAC\x20z"), {u"x", u"\u20AC"}},
        {"UTF-16BE", Bytes("\xFE\xFF\0a\0\r\0\n\0b"), {u"a", u"b"}},
        {"UTF-16LE, U+0000", Bytes("\xFF\xFEx\0\0\0y\0"), {u"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream(c.bytes);
        TLineList lines;
        LoadText(stream, lines);
        EXPECT_EQ(Entries(lines), c.lines);
        EXPECT_EQ(stream.Position(), stream.Size()); // the stream is read to its end
        // Pieces of 4, 5 and 6 bytes end at different places across the marker and the multi-byte
        // sequences; the lines must still match, since Start joins all pieces before decoding.
        for (const std::size_t chunkSize : {4, 5, 6}) {
            SCOPED_TRACE(chunkSize);
            EXPECT_EQ(ReadLines(c.bytes, chunkSize), c.lines);
        }
    }
}

TEST(TextDecoding, TextLoaderStartsAtTheStreamPosition) {
    TMemoryStream stream("xx" + cUTF8_MARKER + "a\n\xC3\xA9");
    // Seek(2) puts the marker at the stream position; read from byte 0 there would be no marker
    // and the bytes would decode by the code page.
    ASSERT_TRUE(stream.Seek(2));
    TLineList lines;
    LoadText(stream, lines);
    EXPECT_EQ(Entries(lines), (TTexts{u"a", u"\u00E9"}));
}

} // namespace
} // namespace trimeld
