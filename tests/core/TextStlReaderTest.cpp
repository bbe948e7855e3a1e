/*
 * Tests the streaming text STL reader by feeding texts through a chunked stream at several read
 * sizes. Each reading is judged by three things: the facets passed to a recording sink, the
 * message of any raised failure, and the line last examined. A randomized test builds damaged
 * texts with Damage and compares the streaming reader with ReadThroughLineList, which walks the
 * whole text as a list of non-blank lines. Further tests cover byte order marks, bit-exact
 * numbers, a CR LF split across the first piece boundary, and how the converter orients text
 * facets and treats non-numeric normals under each winding. The last tests cover real corpus files
 * and how ReadStlStream reacts to a receiver that wants no more or that raises.
 */
#include "stl/TextStlReader.h"

#include "TestSupport.h"
#include "TextModel.h"
#include "geometry/CommonTypes.h"
#include "stl/DecimalParser.h"
#include "stl/TextRules.h"
#include "stl/TrimeldConverter.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace trimeld {
namespace {

using test::Bits;

// Records the facets as they come, without orienting them.
class TRecordingSink final : public TFacetSink {
public:
    // Keeps a copy of every facet and returns true, so the reader never ends early on this sink's
    // account.
    bool AddFacet(const TSTLFace& face) override {
        faces.push_back(face);
        return true;
    }
    std::vector<TSTLFace> faces;
};

// Everything one ReadText call observed. Facets passed before a failure are kept next to the
// failure message.
struct TReadResult {
    std::vector<TSTLFace> faces;
    std::u16string failure; // empty when reading ended cleanly
    std::int64_t line = 0;
    bool noSolidLine = false;
};

// readSize is the most bytes each stream read hands over, so a case read with sizes 1 or 3 checks
// that keywords, numbers and line breaks split across reads give the same result. Only
// TTrimeldError is caught; anything else escapes and fails the test.
TReadResult ReadText(const std::string& text, std::size_t readSize = cTEXT_CHUNK_SIZE) {
    test::TChunkStream stream(text, readSize);
    TRecordingSink sink;
    TReadResult result;
    TTextReading reading;
    try {
        ReadTextStl(stream, sink, reading);
    } catch (const TTrimeldError& failure) {
        result.failure = failure.Message();
        // A clean end is told apart from a failure only by an empty message, so a failure must
        // never carry one.
        EXPECT_FALSE(result.failure.empty());
    }
    // These are read after the try block, so they show where reading stopped even when it threw.
    result.line = reading.lineNumber;
    result.noSolidLine = reading.noSolidLine;
    result.faces = sink.faces;
    return result;
}

// A well-formed facet whose first corner's x is k.
std::string Facet(int k) {
    // The facet takes exactly seven lines, which the expected line numbers in the cases below
    // count on.
    const std::string n = std::to_string(k);
    return "facet normal 0 0 1\nouter loop\nvertex " + n +
           " 0 0\nvertex 0 1 0\nvertex 0 0 1\n"
           "endloop\nendfacet\n";
}

// Facet(k) puts k in v1.x, so this list checks both how many facets were passed and in which
// order.
std::vector<float> FirstXs(const std::vector<TSTLFace>& faces) {
    std::vector<float> xs;
    for (const TSTLFace& face : faces)
        xs.push_back(face.v1.x);
    return xs;
}

struct TReaderCase {
    const char* name;
    std::vector<float> firstXs; // v1.x of each facet passed on
    std::u16string failure;     // empty when reading ended cleanly
    // For example, "no ENDSOLID" expects 15: the SOLID line plus two seven-line facets.
    std::int64_t line;          // the line last examined
    std::string text;
};

TEST(TextStlReader, ReadsFacetsAndStopsWhereTheTextIsDamaged) {
    const std::string f1 = Facet(1);
    const std::string f2 = Facet(2);
    // Cuts at the last "endfacet", leaving six lines that end with "endloop\n".
    const std::string f2WithoutEndfacet = f2.substr(0, f2.rfind("endfacet"));
    // A single U+0000 byte. Between facets it ends reading cleanly; inside a facet it ends the
    // lines there.
    const std::string nul(1, '\0');
    // clang-format off
    const TReaderCase cases[] = {
        {"lower case, indented, blank lines", {1}, u"", 12,
         "solid t\n\n  facet normal 0 0 1\n\t\touter loop\n\n   vertex 1 0 0\n vertex 0 1 0\n"
         "\tvertex 0 0 1 \n  endloop\n\n endfacet\nendsolid t\n"},
        {"mixed case", {1}, u"", 9,
         "SOLID\nFaCeT NoRmAl 0 0 1\nOUTER LOOP\nVERTEX 1 0 0\nVeRtEx 0 1 0\nvertex 0 0 1\n"
         "ENDLOOP\nENDFACET\nENDSOLID"},
        {"CR LF, CR and LF CR breaks", {1}, u"", 11,
         "solid\r\nfacet normal 0 0 1\router loop\n\rvertex 1 0 0\r\r\nvertex 0 1 0\n"
         "vertex 0 0 1\nendloop\nendfacet\nendsolid\n"},
        {"first line not SOLID", {}, u"", 3, " \n\n" + f1},
        {"SOLID alone", {}, u"", 1, "solid x\n\n"},
        {"no text at all", {}, u"", 0, ""},
        {"no ENDSOLID", {1, 2}, u"", 15, "solid\n" + f1 + f2},
        {"several solids: the first only", {1}, u"", 9,
         "solid a\n" + f1 + "endsolid a\nsolid b\n" + f2},
        {"text after ENDSOLID", {1}, u"", 9, "solid\n" + f1 + "endsolid\nfacet normal x\n"},
        {"keywords followed by more", {1}, u"", 9,
         "solid\nfacet normal 0 0 1\nouter loops\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\n"
         "endloop foo\nendfacet bar\nendsolid some"},
        {"a line passed over before ENDFACET", {1}, u"", 10,
         "solid\ncolor 1 2 3\nendfacet\n" + f1},
        {"commas between fields", {1}, u"", 8,
         "solid\nfacet normal 0,0,1\nouter loop\nvertex 1,0,0\nvertex 0 , 1 , 0\n"
         "vertex 0,0 1\nendloop\nendfacet\n"},
        {"a quoted number", {1}, u"", 8,
         "solid\nfacet normal 0 0 1\nouter loop\nvertex \"1\" 0 0\nvertex 0 1 0\n"
         "vertex 0 0 1\nendloop\nendfacet\n"},
        {"normal with four numbers", {1}, u"Invalid Normal", 9,
         "solid\n" + f1 + "facet normal 0 0 1 0\n" + f2},
        {"normal with two numbers", {}, u"Invalid Normal", 2, "solid\nfacet normal 0 1\n"},
        {"vertex with two numbers", {1}, u"Invalid Vertex", 11,
         "solid\n" + f1 + "facet normal 0 0 1\nouter loop\nvertex 1 2\n"},
        {"vertex keyword misspelt", {}, u"Invalid Vertex", 4,
         "solid\nfacet normal 0 0 1\nouter loop\nvertexx 1 0 0\n"},
        {"decimal commas", {}, u"Invalid Vertex", 4,
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 1,5 2,5 3,5\n"},
        {"a word among the numbers", {}, u"'abc' is not a valid floating point value", 4,
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 1.5 abc 2\n"},
        {"a word in the normal, upper-cased", {}, u"'NAN' is not a valid floating point value", 2,
         "solid\nfacet normal 0 0 nan\n"},
        {"a long word, cut in the message", {},
         u"'" + std::u16string(64, u'N') + u"…' is not a valid floating point value", 2,
         "solid\nfacet normal 0 0 " + std::string(300, 'n') + "\n"},
        {"1e39", {1}, u"Floating point overflow", 11,
         "solid\n" + f1 + "facet normal 0 0 1\nouter loop\nvertex 1e39 0 0\n"},
        {"two blanks in FACET  NORMAL", {}, u"End of Facet Not found", 3,
         "solid\nfacet  normal 0 0 1\nouter loop\n"},
        {"a tab in FACET NORMAL", {}, u"End of Facet Not found", 3,
         "solid\nfacet normal\t0 0 1\nouter loop\n"},
        {"ENDLOOP without ENDFACET", {1, 2}, u"End of Facet Not found", 15,
         "solid\n" + f1 + f2WithoutEndfacet + f1},
        {"four vertex lines", {1}, u"End of Loop Not Found", 14,
         "solid\n" + f1 + "facet normal 0 0 1\nouter loop\nvertex 2 0 0\nvertex 0 1 0\n"
         "vertex 0 0 1\nvertex 0 0 1\nendloop\n"},
        {"no OUTER LOOP", {1}, u"Outer Loop Not Found", 10,
         "solid\n" + f1 + "facet normal 0 0 -1\nendloop\nendfacet\n" + f2},
        // The index counts non-blank lines; the line number counts them all.
        {"the lines end inside a facet", {1}, u"List index out of bounds (10)", 13,
         "solid\n\n" + f1 + "\nfacet normal 0 0 1\n\nouter loop\n"},
        {"the lines end before ENDFACET", {1, 2}, u"List index out of bounds (14)", 14,
         "solid\n" + f1 + f2WithoutEndfacet},
        {"U+0000 between facets", {1}, u"", 8, "solid\n" + f1 + nul + f2},
        {"U+0000 inside a facet", {}, u"List index out of bounds (4)", 4,
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 1 0 0" + nul + "\nvertex 0 1 0\n"},
    };
    // clang-format on
    for (const TReaderCase& c : cases) {
        for (const std::size_t readSize : {cTEXT_CHUNK_SIZE, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
            const TReadResult result = ReadText(c.text, readSize);
            EXPECT_EQ(FirstXs(result.faces), c.firstXs);
            EXPECT_EQ(result.failure, c.failure);
            EXPECT_EQ(result.line, c.line);
        }
    }
}

// Read as text by choice, a text may begin with a byte order mark. After the
// UTF-8 one it reads as without it; a UTF-16 text has no SOLID first line.
TEST(TextStlReader, PassesOverAUtf8MarkerAndFindsNoSolidLineInUtf16) {
    const std::string text = "solid\n" + Facet(1) + "facet normal 0 0 1\nouter loop\nvertex 1 2\n";
    // Widens each ASCII byte to two bytes, zero on the high side for the chosen byte order, after
    // the matching two-byte mark.
    const auto utf16 = [&](bool littleEndian) {
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char ch : text)
            bytes += littleEndian ? std::string{ch, '\0'} : std::string{'\0', ch};
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<float> firstXs;
        std::u16string failure;
        std::int64_t line;
        bool noSolidLine;
    };
    const Case cases[] = {
        {"no marker", text, {1}, u"Invalid Vertex", 11, false},
        {"UTF-8", "\xEF\xBB\xBF" + text, {1}, u"Invalid Vertex", 11, false},
        {"UTF-8, marker cut short", "\xEF\xBB" + text, {}, u"", 1, true},
        {"UTF-16LE", utf16(true), {}, u"", 1, true},
        {"UTF-16BE", utf16(false), {}, u"", 1, true},
    };
    for (const Case& c : cases) {
        for (const std::size_t readSize : {cTEXT_CHUNK_SIZE, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
            const TReadResult result = ReadText(c.bytes, readSize);
            EXPECT_EQ(FirstXs(result.faces), c.firstXs);
            EXPECT_EQ(result.failure, c.failure);
            EXPECT_EQ(result.line, c.line);
            EXPECT_EQ(result.noSolidLine, c.noSolidLine);
        }
    }
}

// Bit patterns show the rounding. -0 keeps its sign bit, 1e-45 rounds to the smallest subnormal,
// and 0.1 rounds to 0x3DCCCCCD. 16777217 rounds to 2^24 (0x4B800000), and 3.4028235e38 is the
// largest finite single. 1e-46 underflows to +0, and the test expects "." to read as +0 and "-."
// as -0.
TEST(TextStlReader, ReadsNumbersToTheBit) {
    const TReadResult result = ReadText("solid\n"
                                        "facet normal -0 1e-45 0.1\n"
                                        "outer loop\n"
                                        "vertex 1,2,3\n"
                                        "vertex -1.5E+2 3.4028235e38 16777217\n"
                                        "vertex 1e-46 . -.\n"
                                        "endloop\n"
                                        "endfacet\n"
                                        "facet normal 0 0 0\n"
                                        "outer loop\n"
                                        "vertex 4 5 6\n"
                                        "vertex 7 8 9\n"
                                        "vertex 10 11 12\n"
                                        "endloop\n"
                                        "endfacet\n");
    EXPECT_EQ(result.failure, u"");
    ASSERT_EQ(result.faces.size(), 2u);
    // Compares the 32-bit patterns, so -0 and +0 count as different.
    const auto bits = [](const TPoint3D& p) {
        return std::vector<std::uint32_t>{Bits(p.x), Bits(p.y), Bits(p.z)};
    };
    const TSTLFace& first = result.faces[0];
    EXPECT_EQ(bits(first.normal), (std::vector<std::uint32_t>{0x80000000, 0x00000001, 0x3DCCCCCD}));
    EXPECT_EQ(bits(first.v1), (std::vector<std::uint32_t>{0x3F800000, 0x40000000, 0x40400000}));
    EXPECT_EQ(bits(first.v2), (std::vector<std::uint32_t>{0xC3160000, 0x7F7FFFFF, 0x4B800000}));
    EXPECT_EQ(bits(first.v3), (std::vector<std::uint32_t>{0x00000000, 0x00000000, 0x80000000}));
    const TSTLFace& second = result.faces[1];
    // The recording sink does not orient, so a zero normal comes through as written.
    EXPECT_EQ(bits(second.normal), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(second.v3.z, 12.0f);
}

// A CR LF text whose first 64 KiB piece ends between the CR and the LF of a
// break, followed by a damaged facet.
struct TCutText {
    // The whole text, the line number the damaged vertex should be reported on, and how many good
    // facets precede it.
    std::string text;
    std::int64_t damagedLine = 0;
    std::size_t facets = 0;
};

TCutText TextWithBreakAtPieceEnd() {
    TCutText cut{"solid big\r\n"};
    std::string facet;
    // Turns each LF of a facet into CR LF.
    for (const char ch : Facet(1))
        facet += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // Adds whole facets while one more still fits 100 bytes below the piece size, counting them.
    for (; cut.text.size() + facet.size() < cTEXT_CHUNK_SIZE - 100; ++cut.facets)
        cut.text += facet;
    // A line of blanks whose CR is the last byte of the piece.
    cut.text += std::string(cTEXT_CHUNK_SIZE - 1 - cut.text.size(), ' ') + "\r\n";
    // Breaks so far count the finished lines; the damaged vertex is the third line appended. A
    // reader that took the split CR and LF as two breaks would report one line more.
    cut.damagedLine = std::count(cut.text.begin(), cut.text.end(), '\n') + 3;
    cut.text += "facet normal 0 0 1\r\nouter loop\r\nvertex 1 2\r\n";
    return cut;
}

TEST(TextStlReader, JoinsCrLfCutByThePieceBoundary) {
    const TCutText cut = TextWithBreakAtPieceEnd();
    // Precondition: the layout really puts the break across the piece boundary.
    ASSERT_EQ(cut.text[cTEXT_CHUNK_SIZE - 1], '\r');
    ASSERT_EQ(cut.text[cTEXT_CHUNK_SIZE], '\n');
    const TReadResult result = ReadText(cut.text);
    EXPECT_EQ(result.failure, u"Invalid Vertex");
    // Compared to the exact line, which would be off by one if the split break made an extra empty
    // line.
    EXPECT_EQ(result.line, cut.damagedLine); // no empty line in between
    EXPECT_EQ(result.faces.size(), cut.facets);
}

// The reading as the line list gives it: the whole text as lines, the blank
// ones deleted, then the cursor walk. Running out of lines where a facet may
// begin counts as the end, as it does for the streaming reader.
TReadResult ReadThroughLineList(const std::string& text) {
    // Used as the reference in MatchesTheLineListWalkOnDamagedTexts; it tracks no line numbers, so
    // result.line stays 0.
    platform::TMemoryStream stream(text);
    TLineList lines;
    LoadText(stream, lines);
    // Deletes from the last index down so that removing a line never shifts the indices still to
    // be visited.
    for (std::int32_t i = lines.Count() - 1; i >= 0; --i)
        if (TrimBlanks(lines.Read(i)).empty())
            lines.Delete(i);
    TRecordingSink sink;
    TReadResult result;
    std::int32_t cursor = 0;
    std::u16string current;
    const auto keywordLine = [&](std::int32_t index) {
        current = UpperCaseAscii(TrimBlanks(lines.Read(index)));
    };
    const auto fail = [](std::u16string_view message) {
        throw TTrimeldError(std::u16string(message));
    };
    TFieldList fields;
    // Reads three consecutive fields, starting at index first, with '.' as the decimal mark and
    // stores them as singles. A parse failure leaves through the catch below.
    const auto point = [&](std::size_t first, TPoint3D& p) {
        p = {StoreSingle(ParseDecimal(fields[first], u'.')),
             StoreSingle(ParseDecimal(fields[first + 1], u'.')),
             StoreSingle(ParseDecimal(fields[first + 2], u'.'))};
    };
    TSTLFace face{};
    try {
        // An empty text yields no facets and no failure.
        if (lines.Count() == 0)
            return result;
        keywordLine(0);
        // The first non-blank line must begin with SOLID. A lone SOLID line ends reading with
        // nothing.
        if (!StartsWith(u"SOLID", current) || lines.Count() == 1)
            return result;
        keywordLine(cursor = 1);
        while (cursor < lines.Count()) {
            // The trailing blank matters: "FACET  NORMAL" or a tab after NORMAL does not match.
            // Such a line is passed over and the next one must be ENDFACET, hence "End of Facet
            // Not found".
            if (StartsWith(u"FACET NORMAL ", current)) {
                SplitFields(current, fields);
                // Five fields: FACET, NORMAL and three numbers. Four or six numbers fail here.
                if (fields.Count() != 5)
                    fail(u"Invalid Normal");
                point(2, face.normal);
                keywordLine(++cursor);
                if (!StartsWith(u"OUTER LOOP", current))
                    fail(u"Outer Loop Not Found");
                // Within a facet there is no check of the line count, so an index past the end
                // goes to lines.Read.
                for (TPoint3D* corner : {&face.v1, &face.v2, &face.v3}) {
                    current = TrimBlanks(lines.Read(++cursor));
                    SplitFields(current, fields);
                    // Four fields with VERTEX first in any case, so "vertexx" and a two-number
                    // vertex both fail.
                    if (fields.Count() != 4 || !SameTextAscii(fields[0], u"VERTEX"))
                        fail(u"Invalid Vertex");
                    point(1, *corner);
                }
                keywordLine(++cursor);
                if (!StartsWith(u"ENDLOOP", current))
                    fail(u"End of Loop Not Found");
                // The facet is passed before ENDFACET is checked. That is why "ENDLOOP without
                // ENDFACET" still delivers facet 2 before failing.
                sink.AddFacet(face);
            }
            keywordLine(++cursor);
            if (!StartsWith(u"ENDFACET", current))
                fail(u"End of Facet Not found");
            // Running out of lines right after ENDFACET is a clean end.
            if (cursor + 1 == lines.Count())
                break;
            keywordLine(++cursor);
            // Reading stops at the first ENDSOLID, so later solids are never read.
            if (StartsWith(u"ENDSOLID", current))
                break;
        }
    } catch (const TTrimeldError& failure) {
        result.failure = failure.Message();
    }
    result.faces = sink.faces;
    return result;
}

// Damages a text line by line: lines dropped, doubled or emptied, breaks
// changed, blanks and U+0000 put in, numbers spoiled.
std::string Damage(const std::string& text, std::mt19937& random) {
    // Splits on LF only; bytes after the last LF would be dropped, but every text given here ends
    // with LF.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Uniform in [0, count - 1]. count must be positive, which the loop's non-empty test and the
    // size() + 1 below keep.
    const auto pick = [&](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const char* const breaks[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n"};
    const std::string inserts[] = {"",  "  \t", std::string(1, '\0'), "1e39", "endsolid", "x",
                                   ",", "\"",   "facet normal 0 0 1"};
    // One to three edits per text.
    const std::size_t edits = 1 + pick(3);
    for (std::size_t e = 0; e < edits && !lines.empty(); ++e) {
        const std::size_t at = pick(lines.size());
        // Dropping, doubling and emptying a line each have one chance in five; inserting text has
        // two.
        switch (pick(5)) {
        case 0:
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 1:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[at]);
            break;
        case 2:
            lines[at].clear();
            break;
        default:
            // The position runs from 0 to the line's length inclusive, so text may go before,
            // inside or after the line.
            lines[at].insert(pick(lines[at].size() + 1), inserts[pick(std::size(inserts))]);
        }
    }
    std::string damaged;
    for (const std::string& line : lines)
        damaged += line + breaks[pick(std::size(breaks))];
    // One text in four is cut at a random byte, possibly inside a facet or down to nothing.
    if (pick(4) == 0)
        damaged.resize(pick(damaged.size() + 1)); // cut anywhere
    return damaged;
}

// The base has a blank line between facets and a second solid after ENDSOLID. The fixed seed makes
// the same 400 texts on every run.
TEST(TextStlReader, MatchesTheLineListWalkOnDamagedTexts) {
    const std::string base = "solid part\n" + Facet(1) + "\n" + Facet(2) + Facet(3) +
                             "endsolid part\nsolid other\n" + Facet(4);
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        const std::string text = Damage(base, random);
        const TReadResult expected = ReadThroughLineList(text);
        for (const std::size_t readSize : {cTEXT_CHUNK_SIZE, std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", reads of " +
                         std::to_string(readSize));
            const TReadResult got = ReadText(text, readSize);
            // Only facets and failure are compared, since the reference walk has no line numbers.
            EXPECT_EQ(FirstXs(got.faces), FirstXs(expected.faces));
            EXPECT_EQ(got.failure, expected.failure);
        }
    }
}

// The second facet's zero normal makes it come out reversed, so its first corner is v3, (0, 1, 0).
// The stop position is the text line: SOLID (1), two seven-line facets (2 to 15), facet normal
// (16), outer loop (17), the 1e39 vertex (18).
TEST(TextStlReader, ConverterOrientsTextFacetsAndKeepsWhereItStopped) {
    TTrimeldConverter converter(u"memory.stl");
    platform::TMemoryStream stream("solid t\n"
                                   "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                   "vertex 0 1 0\nendloop\nendfacet\n"
                                   "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                   "vertex 0 1 0\nendloop\nendfacet\n"
                                   "facet normal 0 0 1\nouter loop\nvertex 1e39 0 0\n");
    converter.LoadFromStream(stream);
    EXPECT_EQ(converter.LastKind(), TStlKind::Text);
    ASSERT_EQ(converter.TriangleCount(), 2);
    const TTriangle3D& agreeing = converter.TrianglesList()[0];
    const TTriangle3D& zeroNormal = converter.TrianglesList()[1];
    EXPECT_EQ(agreeing.b.x, 1.0f);
    EXPECT_EQ(agreeing.c.y, 1.0f);
    EXPECT_EQ(zeroNormal.a.y, 1.0f); // reversed: v3, v2, v1
    EXPECT_EQ(zeroNormal.c.x, 0.0f);
    EXPECT_TRUE(converter.LastStop().stopped);
    EXPECT_EQ(converter.LastStop().reason, u"Floating point overflow");
    EXPECT_EQ(converter.LastStop().position, 18);
}

// The cases show that under the normal winding a NaN or infinite normal stops reading with
// OppositeWinding as the remedy. Under the other two windings the same facet is stored. Malformed
// words such as "nan(1)" or "infinit" fail under every winding.
TEST(TextStlReader, NormalsMaySayNanOrInfUnderTheOtherWindings) {
    struct Case {
        std::string normal; // the normal line's numbers
        std::string vertex; // the first vertex line's numbers
        // Per winding (normal, opposite, file): "stored", "reversed" or the stop's reason.
        std::string outcomes[3];
        TStopRemedy remedy; // of a stop under the normal winding
    };
    const std::string cNAN_TEXT = "'NAN' is not a valid floating point value";
    const Case cases[] = {
        {"nan nan nan", "0 0 0", {cNAN_TEXT, "stored", "stored"}, TStopRemedy::OppositeWinding},
        {"0 -Inf +INFINITY",
         "0 0 0",
         {"'-INF' is not a valid floating point value", "stored", "stored"},
         TStopRemedy::OppositeWinding},
        {"0 0 -1", "0 0 0", {"reversed", "reversed", "stored"}, TStopRemedy::None},
        {"0 0 0", "0 0 0", {"reversed", "stored", "stored"}, TStopRemedy::None},
        {"nan(1) 0 1",
         "0 0 0",
         {"'NAN(1)' is not a valid floating point value",
          "'NAN(1)' is not a valid floating point value",
          "'NAN(1)' is not a valid floating point value"},
         TStopRemedy::None},
        {"0 infinit 1",
         "0 0 0",
         {"'INFINIT' is not a valid floating point value",
          "'INFINIT' is not a valid floating point value",
          "'INFINIT' is not a valid floating point value"},
         TStopRemedy::None},
        // Vertices keep their rules under every winding.
        {"0 0 1",
         "nan 0 0",
         {"'nan' is not a valid floating point value", "'nan' is not a valid floating point value",
          "'nan' is not a valid floating point value"},
         TStopRemedy::None},
    };
    const TWinding windings[] = {TWinding::Normal, TWinding::Opposite, TWinding::File};
    for (const Case& c : cases) {
        for (std::size_t w = 0; w < 3; ++w) {
            SCOPED_TRACE(c.normal + " / " + c.vertex + ", winding " + std::to_string(w));
            TTrimeldConverter converter(u"memory.stl");
            // Only the winding changes between the three readings of a case.
            converter.SetReadOptions({windings[w], false, TKindChoice::Auto});
            platform::TMemoryStream stream("solid t\nfacet normal " + c.normal +
                                           "\nouter loop\nvertex " + c.vertex +
                                           "\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n");
            converter.LoadFromStream(stream);
            const TReadStop& stop = converter.LastStop();
            if (stop.stopped) {
                EXPECT_EQ(platform::ToUtf8(stop.reason), c.outcomes[w]);
                EXPECT_EQ(converter.TriangleCount(), 0);
                // The remedy is only given for the normal winding.
                if (w == 0) {
                    EXPECT_EQ(stop.remedy, c.remedy);
                }
                continue;
            }
            ASSERT_EQ(converter.TriangleCount(), 1);
            // With v3 = (0, 1, 0), a stored triangle starts with v1, whose y is 0; a reversed one
            // starts with v3.
            EXPECT_EQ(converter.TrianglesList()[0].a.y == 0.0f ? "stored"
                                                               : "reversed", // v3 is (0, 1, 0)
                      c.outcomes[w]);
        }
    }
}

TEST(TextStlReader, ReadsEveryTextFileOfTheCorpus) {
    // Skipped with the reported reason when the corpus is not there.
    if (const auto missing = test::CorpusMissing())
        GTEST_SKIP() << *missing;
    struct Case {
        const char* file;
        std::int32_t triangles;
        std::u16string stop; // empty when reading ended cleanly
    };
    const Case cases[] = {
        {"admesh_block.stl", 12, u""},
        {"assimp_sphereWithHole.stl", 285, u""},
        {"assimp_triangle_with_empty_solid.stl", 1, u""},
        {"liggghts_box.stl", 10, u""},
        {"numpystl_HalfDonut_ascii.stl", 288, u""},
        {"numpystl_Moon_Chinese.stl", 116, u""},
        {"openfoam_bullet.stl", 27752, u""},
        {"openfoam_heatedDuct.stl", 10, u""}, // the first of eight solids
        {"openscad_issue1580-zero-area-triangle.stl", 14, u""},
        {"openscad_issue945e.stl", 16, u"'NAN' is not a valid floating point value"},
        {"openscad_projection.stl", 4160, u""},
        {"openscad_toomanyvertices.stl", 12, u"End of Loop Not Found"},
        {"openscad_unparseable.stl", 1, u""}, // U+0010 is a blank to the splitter
        {"stlmodels_missingEndsolid.ascii.stl", 4, u""},
        {"stlmodels_namelessSolid.ascii.stl", 4, u""},
        {"stlmodels_wrongNormals.ascii.stl", 4, u""},
        {"trimesh_1002_tray_bottom.STL", 4520, u""},
        {"trimesh_multibody.stl", 12, u""}, // the first of two solids
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TTrimeldConverter converter(platform::FromUtf8((test::CorpusDir() / c.file).string()));
        converter.Convert();
        EXPECT_EQ(converter.LastKind(), TStlKind::Text);
        EXPECT_EQ(converter.TriangleCount(), c.triangles);
        EXPECT_EQ(converter.LastStop().reason, c.stop);
    }
}

// A receiver that wants no more ends reading there, as if the data had ended:
// nothing more is passed on, and damage after that place is never met.
TEST(StlReader, ReceiverThatWantsNoMoreEndsReadingWithoutAReport) {
    // Counts the calls it receives and wants no more from the last one on.
    class TSatedSink final : public TFacetSink, public TTextFacetSink {
    public:
        // most is the number of the call that answers false.
        explicit TSatedSink(int most) : last(most) {}
        bool AddFacet(const TSTLFace&) override { return Take(); }
        bool AddPointLine(std::string_view, bool, std::int64_t) override { return Take(); }
        bool AddPoint(const TPoint3D&, std::int64_t) override { return Take(); }
        bool EndFacet(std::int64_t) override { return Take(); }
        int calls = 0;

    private:
        // Counts first, so with last = 1 the very first call already declines.
        bool Take() { return ++calls < last; }
        int last;
    };
    // Each text facet here makes seven calls in the deferred cases. Going by the case names, the
    // normal line is call 1, a vertex line call 3, the facet's end call 5, and the decoded long
    // point of the second facet call 9.
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                              "vertex 0 1 0\nendloop\nendfacet\n";
    // The second facet's last vertex line is long enough for the reader to
    // decode it itself (AddPoint).
    const std::string text = "solid s\n" + facet + "facet normal 0 0 1\nouter loop\n" +
                             "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 " +
                             std::string(cLONG_POINT_LINE, '0') + "\nendloop\nendfacet\n" +
                             "facet normal 0 0 x\n";
    const TSTLFace face{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Three records under a count of five, so the data runs out before the count.
    const std::string binary = test::StlBytes({face, face, face}, 5); // runs out
    struct Case {
        const char* what;
        const std::string* bytes;
        bool deferred;
        int last; // the call after which nothing more is wanted
    };
    const Case cases[] = {
        {"binary, first facet", &binary, false, 1},  {"binary, second facet", &binary, false, 2},
        {"text, first facet", &text, false, 1},      {"text, second facet", &text, false, 2},
        {"deferred, a normal line", &text, true, 1}, {"deferred, a vertex line", &text, true, 3},
        {"deferred, a facet's end", &text, true, 5}, {"deferred, a decoded point", &text, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reads of seven bytes split keywords and records across reads.
        test::TChunkStream stream(*c.bytes, 7);
        TSatedSink sink(c.last);
        TStlKind kind = TStlKind::None;
        TReadStop stop;
        TReadFacts facts;
        // Only the deferred cases hand the sink over as the text receiver too.
        ReadStlStream(stream, sink, c.deferred ? &sink : nullptr, {}, kind, stop, facts);
        // Exactly last calls: nothing is passed after the refusal. No stop is reported, although
        // the text ends in a damaged normal and the binary runs short.
        EXPECT_EQ(sink.calls, c.last);
        EXPECT_FALSE(stop.stopped) << platform::ToUtf8(stop.reason);
    }
}

// Only damage stops reading with a report; any other failure of a receiver
// (the system's, a plain one) leaves the reader as it is.
TEST(StlReader, OnlyDamageRaisedByAReceiverStopsReading) {
    class TFailingSink final : public TFacetSink {
    public:
        // raise decides what the first AddFacet throws.
        explicit TFailingSink(std::function<void()> raise) : fail(std::move(raise)) {}
        bool AddFacet(const TSTLFace&) override {
            fail();
            return true;
        }

    private:
        std::function<void()> fail;
    };
    const TSTLFace face{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::string binary = test::StlBytes({face, face});
    const std::string text = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                             "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    for (const std::string* bytes : {&binary, &text}) {
        SCOPED_TRACE(bytes == &binary ? "binary" : "text");
        const auto read = [&](std::function<void()> raise) {
            test::TChunkStream stream(*bytes, 64);
            TFailingSink sink(std::move(raise));
            TStlKind kind = TStlKind::None;
            TReadStop stop;
            TReadFacts facts;
            ReadStlStream(stream, sink, nullptr, {}, kind, stop, facts);
            return stop;
        };
        // A floating point error from the receiver counts as damage and becomes a reported stop.
        const TReadStop stop = read([] { throw TFloatError(TFloatCondition::Overflow); });
        EXPECT_TRUE(stop.stopped);
        EXPECT_EQ(stop.reason, u"Floating point overflow");
        // A system failure and a plain TTrimeldError both leave ReadStlStream unchanged.
        EXPECT_THROW(read([] { throw TIoError::System(TOperation::Write, u"x.raw", EIO); }),
                     TIoError);
        EXPECT_THROW(read([] { throw TTrimeldError(u"plain"); }), TTrimeldError);
    }
}

} // namespace
} // namespace trimeld
