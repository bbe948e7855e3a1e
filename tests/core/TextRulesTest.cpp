/*
 * Tests the text rules of the model, each against a table of cases: trimming, ASCII upper-casing
 * and comparison, prefix and substring tests, line splitting, TLineList indexing and the token
 * splitter. Where a text fits the code page, the byte-level counterparts are held to the model:
 * Fields also checks TFieldViews over the encoded bytes under every field limit. The line cases
 * also run through TAnsiLineReader and TLineReader in pieces of many sizes. The helpers turn lists
 * and readers into plain vectors, keeping line numbers where the readers give them.
 */
#include "stl/TextRules.h"

#include "TextModel.h"
#include "platform/Unicode.h"

#include "geometry/CommonTypes.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trimeld {
namespace {

using platform::TMemoryStream;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using TTexts = std::vector<std::u16string>;

TTexts Entries(const TLineList& list) {
    TTexts entries;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        entries.push_back(list.Read(i));
    return entries;
}

// The views kept by TFieldViews under each limit: the first fields of the
// splitter's list, and More() exactly when there were further ones.
void ExpectViewsAgree(std::string_view bytes, const TTexts& expected) {
    TFieldViews views;
    // Count is the lesser of limit and the splitter's count: with four fields, limit 2 keeps two
    // views and More() is true, limit 4 keeps all four and More() is false.
    for (std::size_t limit = 0; limit <= TFieldViews::cMAX_FIELDS; ++limit) {
        // The same views object serves every limit, so each Split must drop what the previous
        // limit left.
        views.Split(bytes, limit);
        ASSERT_EQ(views.Count(), std::min(limit, expected.size())) << "limit " << limit;
        EXPECT_EQ(views.More(), expected.size() > limit) << "limit " << limit;
        for (std::size_t i = 0; i < views.Count(); ++i)
            EXPECT_EQ(platform::DecodeAnsi(views[i]), expected[i]);
    }
}

// The fields by SplitFields, checked against the views over the text's bytes
// where the code page has every character.
TTexts Fields(std::u16string_view text) {
    TFieldList fields;
    SplitFields(text, fields);
    const TTexts entries = Entries(fields);
    const std::string bytes = platform::EncodeAnsi(text);
    // Only a text that survives encoding and decoding unchanged is compared, since a character the
    // code page lacks would give bytes whose fields differ from the text's.
    if (platform::DecodeAnsi(bytes) == text)
        ExpectViewsAgree(bytes, entries);
    return entries;
}

using TNumberedLines = std::vector<std::pair<std::u16string, std::int64_t>>;

// The lines of bytes and their numbers as the reader gives them, read in
// pieces of chunkSize after the first three bytes, which are handed over as
// already taken. Lines show as the code page decodes them.
TNumberedLines ReadAnsiLines(const std::string& bytes, std::size_t chunkSize) {
    // A text shorter than three bytes is handed over whole and leaves the stream empty: a one-byte
    // text gives taken 1 and no stream bytes.
    const std::size_t taken = std::min<std::size_t>(bytes.size(), 3);
    TMemoryStream stream(bytes.substr(taken));
    TAnsiLineReader reader(stream, std::string_view(bytes).substr(0, taken), chunkSize);
    TNumberedLines lines;
    std::string_view line;
    while (reader.Next(line))
        lines.emplace_back(platform::DecodeAnsi(line), reader.LineNumber());
    return lines;
}

// The same by the model's text loader, which decodes the bytes first.
TNumberedLines ReadDecodedLines(const std::string& bytes, std::size_t chunkSize) {
    TMemoryStream stream(bytes);
    TLineReader reader(stream, chunkSize);
    TNumberedLines lines;
    std::u16string_view line;
    while (reader.Next(line))
        lines.emplace_back(line, reader.LineNumber());
    return lines;
}

TTexts Texts(const TNumberedLines& lines) {
    TTexts texts;
    for (const auto& [text, number] : lines)
        texts.push_back(text);
    return texts;
}

// A text of the size given, as std::u16string_view would cut at the first U+0000.
template <std::size_t N> constexpr std::u16string_view Text(const char16_t (&text)[N]) {
    // N counts the literal's closing U+0000, so N - 1 keeps every character before it, inner
    // U+0000 included.
    return {text, N - 1};
}

TEST(TextRules, TrimBlanksRemovesEveryControlAndSpaceAtBothEnds) {
    struct Case {
        std::u16string_view text;
        std::u16string_view trimmed;
    };
    // The trimmed range is U+0000 .. U+0020, so U+0000 at both ends goes, while U+007F and U+2028
    // stay.
    const Case cases[] = {
        {u"\t x \u00A0", u"x \u00A0"}, // U+00A0 is no blank here
        {u" \t\r\n\x01\x1F ", u""},
        {Text(u"\0a b\0"), u"a b"},
        {u"\x7F", u"\x7F"},
        {u"", u""},
        {u"\x2028x\x2028", u"\x2028x\x2028"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        EXPECT_EQ(TrimBlanks(c.text), c.trimmed);
    }
}

TEST(TextRules, UpperCaseAsciiChangesOnlyAToZ) {
    // ç lies outside a-z and stays as it is.
    EXPECT_EQ(UpperCaseAscii(u"façade"), u"FAçADE");
    EXPECT_EQ(UpperCaseAscii(u"`az{ AZ@ éÿ ı"), u"`AZ{ AZ@ éÿ ı");
    // out holds a longer text first; the result must be exactly VERTEX, so out is replaced whole,
    // not overwritten at its start.
    std::u16string reused = u"a much longer text than the next";
    UpperCaseAscii(u"vertex", reused);
    EXPECT_EQ(reused, u"VERTEX");
}

TEST(TextRules, PrefixAndSubstringTestsCompareExactly) {
    struct Case {
        std::u16string_view keyword;
        std::u16string_view text;
        bool startsWith;
        bool contains;
    };
    // Keywords compare with their full length, so one with a U+0000 inside matches only where the
    // text has that U+0000 too; a keyword longer than the text never starts it, and an empty text
    // starts with nothing.
    const Case cases[] = {
        {u"ENDLOOP", u"ENDLOOPX", true, true},
        {u"ENDLOOP", u"ENDLOOP", true, true},
        {u"OUTER LOOP", u"OUTER  LOOP", false, false},
        {u"SOLID", u"solid", false, false},
        {u"SOLID", u"SOLI", false, false},
        {u"SOLID", u"", false, false},
        {u"FACET NORMAL ", u"SOLID FACET NORMAL 1", false, true},
        {u"FACET NORMAL ", u"FACET NORMAL", false, false},
        {Text(u"A\0B"), Text(u"A\0BC"), true, true},
        {Text(u"A\0B"), u"AB", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.keyword) + " in " + platform::ToUtf8(c.text));
        EXPECT_EQ(StartsWith(c.keyword, c.text), c.startsWith);
        EXPECT_EQ(Contains(c.keyword, c.text), c.contains);
    }
}

TEST(TextRules, SameTextAsciiFoldsOnlyAsciiLetters) {
    struct Case {
        std::u16string_view first;
        std::u16string_view second;
        bool same;
    };
    // Texts of differing length are unequal at once, and É stays É on both sides, so only a-z and
    // A-Z are folded together.
    const Case cases[] = {
        {u"vertex", u"VERTEX", true},
        {u"VeRtEx", u"VERTEX", true},
        {u"VERTEX ", u"VERTEX", false},
        {u"VÉRTEX", u"VERTEX", false},
        {u"vértex", u"VÉRTEX", false},
        {u"", u"", true},
        {u"[", u"{", false}, // 0x5B and 0x7B differ by 0x20 but are no letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.first) + " = " + platform::ToUtf8(c.second));
        EXPECT_EQ(SameTextAscii(c.first, c.second), c.same);
        // Both orders are checked, since folding applies to each side.
        EXPECT_EQ(SameTextAscii(c.second, c.first), c.same);
    }
}

struct TLinesCase {
    std::u16string_view text;
    TTexts lines;
};

// A break at the very end opens no line, so CR LF CR LF gives two empty lines. U+0000 ends the
// text: a text starting with it has no lines, and in the case a LF CR U+0000 the CR still closes
// an empty line. FF, NEL, U+2028 and VT break nothing.
const TLinesCase cLineCases[] = {
    {u"a\r\nb\r\n", {u"a", u"b"}},
    {u"a\nb", {u"a", u"b"}},
    {u"a\rb\r", {u"a", u"b"}},
    {u"a\n\rb", {u"a", u"", u"b"}}, // LF CR is two breaks
    {u"a\r\r\nb", {u"a", u"", u"b"}},
    {u"a\n\nb\n", {u"a", u"", u"b"}},
    {u"\n", {u""}},
    {u"\r\n\r\n", {u"", u""}},
    {u"", {}},
    {u"one line", {u"one line"}},
    {Text(u"ab\ncd\ne\0f\ngh"), {u"ab", u"cd", u"e"}},
    {Text(u"\0abc\n"), {}},
    {Text(u"a\r\0"), {u"a"}},
    {Text(u"a\n\r\0b"), {u"a", u""}},
    {u"a\fb\u0085c\u2028d\u000B", {u"a\fb\u0085c\u2028d\u000B"}},
};

TEST(TextRules, SplitLinesBreaksAtCrLfAndCrLfPairs) {
    TLineList lines;
    // The list starts with an entry, so every split must replace its content.
    lines.Append(u"left over from before");
    for (const TLinesCase& c : cLineCases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        SplitLines(c.text, lines);
        EXPECT_EQ(Entries(lines), c.lines);
    }
}

// The reader and the model's text loader alike.
TEST(TextRules, LineReaderSplitsAlikeWhereverItsPiecesEnd) {
    for (const TLinesCase& c : cLineCases) {
        const std::string bytes = platform::EncodeAnsi(c.text);
        // A text the code page cannot carry unchanged is skipped, as the byte reader could not be
        // given it.
        if (platform::DecodeAnsi(bytes) != c.text)
            continue; // characters outside the code page
        // Pieces of 1 byte cut every CR LF; pieces of 64 KiB hold each text whole, so both ends of
        // the range must meet the same lines.
        for (const std::size_t chunkSize : {1, 4, 5, 6, 7, 64 * 1024}) {
            SCOPED_TRACE(platform::ToUtf8(c.text) + " in pieces of " + std::to_string(chunkSize));
            EXPECT_EQ(Texts(ReadAnsiLines(bytes, chunkSize)), c.lines);
            EXPECT_EQ(Texts(ReadDecodedLines(bytes, chunkSize)), c.lines);
        }
    }
}

TEST(TextRules, LineReaderJoinsCrLfCutBetweenPieces) {
    // The model reads pieces of four bytes: "abc\r" | "\ndef" | "\r\n\r\n" | "gh".
    // The reader takes "abc" first, then "\r\nde" | "f\r\n\r" | "\ngh", or one
    // byte at a time: a CR LF is cut either way.
    const TNumberedLines expected = {{u"abc", 1}, {u"def", 2}, {u"", 3}, {u"gh", 4}};
    EXPECT_EQ(ReadDecodedLines("abc\r\ndef\r\n\r\ngh", 4), expected);
    EXPECT_EQ(ReadAnsiLines("abc\r\ndef\r\n\r\ngh", 1), expected);
    EXPECT_EQ(ReadAnsiLines("abc\r\ndef\r\n\r\ngh", 4), expected);
}

TEST(TextRules, LineListRefusesIndexesOutsideTheList) {
    TLineList lines;
    SplitLines(u"a\nb\nc\nd\ne", lines);
    // 5 equals Count(), the first index past the end.
    for (const std::int32_t index : {5, -1, 1000}) {
        SCOPED_TRACE(index);
        const std::string message = "List index out of bounds (" + std::to_string(index) + ")";
        EXPECT_THAT([&] { (void)lines.Read(index); }, ThrowsMessage<TTrimeldError>(StrEq(message)));
        EXPECT_THAT([&] { lines.Delete(index); }, ThrowsMessage<TTrimeldError>(StrEq(message)));
        // A refused Read or Delete leaves all five lines in place.
        EXPECT_EQ(lines.Count(), 5);
    }
    EXPECT_THAT([&] { (void)lines.Read(5); },
                ThrowsMessage<TTrimeldError>(StrEq("List index out of bounds (5)")));
}

TEST(TextRules, LineListDeleteMovesLaterLinesUp) {
    TLineList lines;
    SplitLines(u"a\nb\nc", lines);
    // Delete rotates the removed entry's storage past the count and Append reuses it: after a and
    // c are deleted, the spare slot holding c is resized to one character and filled with d, so
    // nothing of c may show.
    lines.Delete(0);
    EXPECT_EQ(Entries(lines), (TTexts{u"b", u"c"}));
    lines.Delete(1);
    lines.Append(u"d");
    EXPECT_EQ(Entries(lines), (TTexts{u"b", u"d"}));
}

TEST(TokenSplitter, SplitsTheReferenceLines) {
    struct Case {
        std::u16string_view text;
        TTexts fields;
    };
    // A comma right before the end adds an empty field, so a lone comma gives one empty field
    // before it and one after; in a comma-blank case the blank keeps the comma off the end. An
    // unclosed quote runs to the end.
    const Case cases[] = {
        {u"FACET NORMAL 0 0 1", {u"FACET", u"NORMAL", u"0", u"0", u"1"}},
        {u"vertex 1.5,2.5 , 3.5", {u"vertex", u"1.5", u"2.5", u"3.5"}},
        {u"1,5", {u"1", u"5"}},
        {u"a,,b", {u"a", u"", u"b"}},
        {u"a , , b", {u"a", u"", u"b"}},
        {u"a,", {u"a", u""}},
        {u"a, ", {u"a"}}, // the blank stands between the comma and the end
        {u",a", {u"", u"a"}},
        {u",", {u"", u""}},
        {u"", {}},
        {u" \t ", {}},
        {u"\"x y\",z", {u"x y", u"z"}},
        {u"\"a\"\"b\"", {u"a\"b"}},
        {u"\"ab\"cd", {u"ab", u"cd"}},
        {u"a\"b\"", {u"a\"b\""}},
        {u"\"\"", {u""}},
        {u"\"abc", {u"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        EXPECT_EQ(Fields(c.text), c.fields);
    }
}

TEST(TokenSplitter, TreatsControlsAsBlanksAndUNulAsTheEnd) {
    struct Case {
        std::u16string_view text;
        TTexts fields;
    };
    // U+007F lies above the blank range and stays in its field. U+0000 ends the text even inside
    // quotes, so a quote, a and U+0000 give a; right after a comma it is the end, which adds an
    // empty field.
    const Case cases[] = {
        {u"\u0001a\u001Fb\u007Fc", {u"a", u"b\u007Fc"}},
        {u"a\u00A0b", {u"a\u00A0b"}},
        {Text(u"a\0 b"), {u"a"}},
        {Text(u"a,\0b"), {u"a", u""}},
        {Text(u"\"a\0b\""), {u"a"}},
        {u"\"a\"\"", {u"a\""}},
        {u"\"a\" , b", {u"a", u"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        EXPECT_EQ(Fields(c.text), c.fields);
    }
}

TEST(TokenSplitter, PassesNonSpacingMarksOnlyAfterBlanksAndCommas) {
    struct Case {
        std::u16string_view text;
        TTexts fields;
    };
    // Marks are passed only together with a blank or a comma, so a mark at the start or after a
    // letter stays in its field, while a blank followed by marks vanishes like a blank alone.
    const Case cases[] = {
        // clang-format off
        {u"a \u0301b", {u"a", u"b"}},
        {u"\u0301a", {u"\u0301a"}}, // no blank before it
        {u" \u0301\u0308a", {u"a"}},
        {u"a\u0301 b", {u"a\u0301", u"b"}},
        {u"a,\u0301", {u"a", u""}}, // a comma followed only by marks is followed by the end
        {u"a,\u0301,b", {u"a", u"", u"b"}},
        {u"a \u0301", {u"a"}},
        {u"a \u00B4b", {u"a", u"\u00B4b"}}, // a spacing accent is an ordinary character
        {u"a \u0903b", {u"a", u"\u0903b"}}, // a spacing combining mark (Mc) too
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        EXPECT_EQ(Fields(c.text), c.fields);
    }
}

TEST(TokenSplitter, ReplacesTheWholeListOnEverySplit) {
    TFieldList fields;
    SplitFields(u"vertex 1.000000e+01 2.5 \"quoted field\"", fields);
    // The first split gives four fields; the second gives two and must leave no third or fourth
    // behind.
    ASSERT_EQ(fields.Count(), 4);
    SplitFields(u"x,", fields);
    EXPECT_EQ(Entries(fields), (TTexts{u"x", u""}));
    SplitFields(u"", fields);
    EXPECT_THAT(Entries(fields), IsEmpty());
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
        // LoadText reads to the end even when the UTF-8 is flawed and no lines come of it.
        EXPECT_EQ(stream.Position(), stream.Size()); // the stream is read to its end
        for (const std::size_t chunkSize : {4, 5, 6}) {
            SCOPED_TRACE(chunkSize);
            // Texts drops the line numbers, as the cases hold only texts.
            EXPECT_EQ(Texts(ReadDecodedLines(c.bytes, chunkSize)), c.lines);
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
