/*
 * Tests TTrimeldConverter on binary and text STL read from memory streams, chunked streams, pipes
 * and files. The tests cover the kind test on the first 80 bytes, orientation by the stored
 * normal, and where reading stops on damage, along with the read facts that describe what a file
 * lacks. Further tests check appending over repeated loads, failures to open and system failures
 * that are raised rather than reported, and saving through the writer. ReadOutcome reduces one
 * reading to comparable bytes so a pipe can be checked against a file, and corpus tests read real
 * files when the corpus is present.
 */
#include "stl/TrimeldConverter.h"

#include "TestSupport.h"
#include "raw/RawWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace trimeld {
namespace {

using test::StlBytes;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Used to put a NaN corner in a binary record.
constexpr float cQNAN = std::numeric_limits<float>::quiet_NaN();

// A facet in the plane z = 0 whose corners wind counter-clockwise seen from +z.
TSTLFace Facet(TPoint3D normal, float shift = 0) {
    // The normal is given apart from the corners, so a case can make it agree with the winding or
    // not. shift moves the facet along x so that triangles can be told apart.
    return {normal, {shift, 0, 0}, {shift + 1, 0, 0}, {shift, 1, 0}};
}

// Compares 12 bytes per corner, the three floats, so -0 and +0 count as different.
bool SameTriangle(const TTriangle3D& t, const TPoint3D& a, const TPoint3D& b, const TPoint3D& c) {
    return std::memcmp(&t.a, &a, 12) == 0 && std::memcmp(&t.b, &b, 12) == 0 &&
           std::memcmp(&t.c, &c, 12) == 0;
}

// The stream is local; the converter keeps its triangles after the stream is gone.
std::unique_ptr<TTrimeldConverter> Read(const std::string& bytes) {
    auto conv = std::make_unique<TTrimeldConverter>(u"memory.stl");
    platform::TMemoryStream stream(bytes);
    conv->LoadFromStream(stream);
    return conv;
}

// The cases show: the text verdict needs "sol" at byte 0 (the fifth letter is free) and "facet
// normal " with one blank each side of NORMAL, ending within the 80 bytes. "solid" + 62 blanks +
// "facet normal " is exactly 80 bytes and reads as text; 70 blanks push it past and it reads as
// binary.
TEST(TrimeldConverter, KindTestLooksAtTheFirst80BytesOnly) {
    struct Case {
        std::string header;
        TStlKind kind;
    };
    const std::string padded70(70, 'x');
    const Case cases[] = {
        {"", TStlKind::Binary},
        {"sol", TStlKind::Binary},
        {"solid part facet normal 0 0 1", TStlKind::Text},
        {"SoLiD x\nFaCeT NoRmAl 0 0 1", TStlKind::Text},
        {"solix facet normal ", TStlKind::Text},           // the fifth letter is not tested
        {"solid part", TStlKind::Binary},                  // the classic binary "solid" header
        {"solid x facet  normal 0 0 1", TStlKind::Binary}, // two blanks
        {"solid x facet normal", TStlKind::Binary},        // no blank after NORMAL
        {" solid x facet normal 0", TStlKind::Binary},
        {"\xD3olid facet normal 0", TStlKind::Binary},
        {"solid" + padded70 + "facet normal 0 0 1", TStlKind::Binary},      // beyond byte 80
        {"solid" + std::string(62, ' ') + "facet normal ", TStlKind::Text}, // ends at byte 80
        {std::string("solid\0facet normal 0", 20), TStlKind::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // Zero-filled, so short headers end in NUL bytes; longer strings are cut to the header
        // length.
        unsigned char header[cFULL_HEADER_LEN] = {};
        std::memcpy(header, c.header.data(), std::min(c.header.size(), cFULL_HEADER_LEN));
        EXPECT_EQ(detail::JudgeKind(header), c.kind);
    }
}

// A facet is kept as v1, v2, v3 only when its normal points with the winding, whatever its length.
// Opposite, perpendicular and zero normals, and a facet whose corners coincide, come out as v3,
// v2, v1.
TEST(TrimeldConverter, OrientationFollowsTheStoredNormal) {
    const TPoint3D v1{0, 0, 0};
    struct Case {
        const char* what;
        TSTLFace face;
        bool reversed;
    };
    const Case cases[] = {
        {"agreeing", Facet({0, 0, 1}), false},
        {"agreeing, not unit", Facet({0.1f, 0.2f, 5}), false},
        {"opposite", Facet({0, 0, -1}), true},
        {"perpendicular", Facet({1, 0, 0}), true},
        {"zero normal", Facet({0, 0, 0}), true},
        {"degenerate", {{0, 0, 1}, v1, v1, v1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = Read(StlBytes({c.face}));
        const TTrimeldConverter& conv = *read;
        ASSERT_EQ(conv.TriangleCount(), 1);
        const TSTLFace& f = c.face;
        EXPECT_TRUE(c.reversed ? SameTriangle(conv.TrianglesList()[0], f.v3, f.v2, f.v1)
                               : SameTriangle(conv.TrianglesList()[0], f.v1, f.v2, f.v3));
    }
}

// stopFacet is the 1-based number of the facet where reading stopped. For example, a NaN in the
// third record keeps two triangles and stops at 3.
TEST(TrimeldConverter, DamagedFacetStopsReadingKeepingEarlierOnes) {
    struct Case {
        const char* what;
        std::string bytes;
        std::int32_t count;
        std::int64_t stopFacet; // 0: no stop
        const char* reason;
    };
    const TSTLFace good = Facet({0, 0, 1});
    const TSTLFace nan = {{0, 0, 1}, {0, 0, 0}, {cQNAN, 0, 0}, {0, 1, 0}};
    // Corners of 1e20 make cross product terms near 1e40, beyond the single range, hence the
    // overflow.
    const TSTLFace huge = {{0, 0, 1}, {0, 0, 0}, {1e20f, 0, 0}, {0, 1e20f, 0}};
    const std::string three = StlBytes({good, good, good});
    const Case cases[] = {
        {"NaN corner", StlBytes({good, good, nan, good}), 2, 3, "Invalid floating point operation"},
        {"overflowing cross product", StlBytes({good, huge}), 1, 2, "Floating point overflow"},
        {"ends inside a facet", three.substr(0, three.size() - 1), 2, 3, "Read beyond end of file"},
        {"count beyond the data", StlBytes({good, good}, 5), 2, 3, "Read beyond end of file"},
        {"claims 2^31-1 facets", StlBytes({good}, 0x7FFFFFFF), 1, 2, "Read beyond end of file"},
        {"stops at the count", StlBytes({good, good, good}, 2), 2, 0, ""},
        {"zero count", StlBytes({good}, 0), 0, 0, ""},
        {"negative count", StlBytes({good}, -3), 0, 0, ""},
        {"empty file", "", 0, 0, ""},
        {"three bytes", "abc", 0, 0, ""},
        {"header only", StlBytes({}).substr(0, 84), 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = Read(c.bytes);
        const TTrimeldConverter& conv = *read;
        EXPECT_EQ(conv.LastKind(), TStlKind::Binary);
        EXPECT_EQ(conv.TriangleCount(), c.count);
        EXPECT_EQ(conv.LastStop().stopped, c.stopFacet != 0);
        EXPECT_EQ(conv.LastStop().position, c.stopFacet);
        EXPECT_EQ(platform::ToUtf8(conv.LastStop().reason), c.reason);
        // A stop is not counted as an error and leaves Status at 0.
        EXPECT_EQ(conv.ErrorCount(), 0);
        EXPECT_EQ(conv.Status(), 0);
    }
}

// An indented text facet whose second and third corners are fixed at (1, 0, 0) and (0, 1, 0).
std::string TextFacet(const std::string& normal, const std::string& v1 = "0 0 0") {
    return " facet normal " + normal + "\n  outer loop\n   vertex " + v1 +
           "\n   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\n";
}

// What the reading saw beyond its triangles: the facts behind the warnings.
TEST(TrimeldConverter, ReadFactsTellWhatTheRawFileLacks) {
    const TSTLFace up = Facet({0, 0, 1});
    const std::string solid = "solid a\n" + TextFacet("0 0 1") + "endsolid a\n";
    const std::string twoFacets = TextFacet("0 0 1") + TextFacet("0 0 1");
    struct TFacts {
        bool empty = false;
        // records starts at -1, which the piped case keeps because it cannot count records.
        std::int64_t headerBytes = 0, records = -1, beyond = 0;
        bool looksLikeText = false;
        std::int64_t solidsNotRead = 0, facetsNotRead = 0;
        bool contentAfterEnd = false;
        std::int64_t reversed = 0;
        bool noSolidLine = false;
    };
    struct Case {
        const char* what;
        std::string bytes;
        TReadOptions options;
        bool pipe;
        TStlKind kind;
        std::int32_t triangles;
        bool stopped;
        TFacts facts;
    };
    // With the second field true, the "all read" cases read every solid; for example, three
    // triangles come from two solids.
    const TReadOptions all{TWinding::Normal, true, TKindChoice::Auto};
    const TReadOptions text{TWinding::Normal, false, TKindChoice::Text};
    // The leading blank spoils the text verdict, so Auto judges this binary and takes text bytes
    // as the facet count.
    const std::string blankFirst = " " + solid + std::string(40, ' ');
    const Case cases[] = {
        {"empty", "", {}, false, TStlKind::Binary, 0, false, {.empty = true}},
        {"shorter than a header", "sol", {}, false, TStlKind::Binary, 0, false, {.headerBytes = 3}},
        {"count short of the records",
         StlBytes({up, up, up}, 1),
         {},
         false,
         TStlKind::Binary,
         1,
         false,
         {.headerBytes = 84, .records = 3, .beyond = 2}},
        {"negative count",
         StlBytes({up, up}, -1),
         {},
         false,
         TStlKind::Binary,
         0,
         false,
         {.headerBytes = 84, .records = 2, .beyond = 2}},
        {"records short of the count",
         StlBytes({up, up}, 7),
         {},
         false,
         TStlKind::Binary,
         2,
         true,
         {.headerBytes = 84, .records = 2}},
        {"a stray byte after the records",
         StlBytes({up}) + "x",
         {},
         false,
         TStlKind::Binary,
         1,
         false,
         {.headerBytes = 84, .records = 1}},
        // A pipe has no size to count records by.
        {"count short of the records, piped",
         StlBytes({up, up, up}, 1),
         {},
         true,
         TStlKind::Binary,
         1,
         false,
         {.headerBytes = 84}},
        {"binary whose header says solid",
         StlBytes({up}, std::nullopt, "solid part"),
         {},
         false,
         TStlKind::Binary,
         1,
         false,
         {.headerBytes = 84, .records = 1}},
        // The count is made of text bytes, far beyond the size.
        {"text after a blank, judged binary",
         blankFirst,
         {},
         false,
         TStlKind::Binary,
         0,
         true,
         {.headerBytes = 84, .records = 1, .looksLikeText = true}},
        {"text after a blank, read as text", blankFirst, text, false, TStlKind::Text, 1, false, {}},
        {"text, forced binary",
         blankFirst,
         {TWinding::Normal, false, TKindChoice::Binary},
         false,
         TStlKind::Binary,
         0,
         true,
         {.headerBytes = 84, .records = 1}},
        {"empty, read as text", "", text, false, TStlKind::Text, 0, false, {.empty = true}},
        {"blanks only, read as text", " \n\t\n", text, false, TStlKind::Text, 0, false, {}},
        {"binary, read as text",
         StlBytes({up}),
         text,
         false,
         TStlKind::Text,
         0,
         false,
         {.noSolidLine = true}},
        {"more solids",
         solid + "solid b\n" + twoFacets + "endsolid b\nsolid c\n" + TextFacet("0 0 1") +
             "endsolid c\n",
         {},
         false,
         TStlKind::Text,
         1,
         false,
         {.solidsNotRead = 2, .facetsNotRead = 3, .contentAfterEnd = true}},
        {"more solids, all read",
         solid + "\n\nSOLID b\n" + twoFacets + "endsolid b\n",
         all,
         false,
         TStlKind::Text,
         3,
         false,
         {}},
        {"an empty solid after",
         solid + "solid b\nendsolid b\n",
         {},
         false,
         TStlKind::Text,
         1,
         false,
         {.contentAfterEnd = true}},
        {"empty solids, all read",
         "solid a\nendsolid a\n" + solid + "solid b\nendsolid b\n",
         all,
         false,
         TStlKind::Text,
         1,
         false,
         {}},
        {"an empty first solid, not all read",
         "solid a\nendsolid a\n" + solid,
         {},
         false,
         TStlKind::Text,
         0,
         true,
         {}},
        {"other text after ENDSOLID, all read",
         solid + "not a solid\n" + solid,
         all,
         false,
         TStlKind::Text,
         1,
         false,
         {.contentAfterEnd = true}},
        {"zero and perpendicular normals",
         "solid a\n" + TextFacet("0 0 0") + TextFacet("1 0 0") + TextFacet("0 0 -1") +
             TextFacet("0 0 0", "0 1 0") + "endsolid\n",
         {},
         false,
         TStlKind::Text,
         4,
         false,
         {.reversed = 2}},
        {"zero normals, opposite winding",
         "solid a\n" + TextFacet("0 0 0") + "endsolid\n",
         {TWinding::Opposite, false, TKindChoice::Auto},
         false,
         TStlKind::Text,
         1,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTrimeldConverter conv(u"memory.stl");
        conv.SetReadOptions(c.options);
        // The third argument makes the stream seekable, so a pipe case gives none.
        test::TChunkStream stream(c.bytes, 1000, !c.pipe);
        conv.LoadFromStream(stream);
        EXPECT_EQ(conv.LastKind(), c.kind);
        EXPECT_EQ(conv.TriangleCount(), c.triangles);
        EXPECT_EQ(conv.LastStop().stopped, c.stopped) << platform::ToUtf8(conv.LastStop().reason);
        const TReadFacts& f = conv.LastFacts();
        EXPECT_EQ(f.empty, c.facts.empty);
        EXPECT_EQ(f.binaryHeaderBytes, c.facts.headerBytes);
        EXPECT_EQ(f.facetRecords, c.facts.records);
        EXPECT_EQ(f.facetsBeyondCount, c.facts.beyond);
        EXPECT_EQ(f.looksLikeText, c.facts.looksLikeText);
        EXPECT_EQ(f.solidsNotRead, c.facts.solidsNotRead);
        EXPECT_EQ(f.facetsNotRead, c.facts.facetsNotRead);
        EXPECT_EQ(f.contentAfterEnd, c.facts.contentAfterEnd);
        EXPECT_EQ(f.reversedWithoutDirection, c.facts.reversed);
        EXPECT_EQ(f.noSolidLine, c.facts.noSolidLine);
    }
}

// Both loads start at byte 6, past the prefix, and the second appends. The second facet has a
// downward normal and shift 5, so it comes out reversed: a = v3 = (5, 1, 0) at index 1, and at
// index 3 b = v2 = (6, 0, 0).
TEST(TrimeldConverter, ReadsFromTheStreamPositionAndAppendsOnEveryRead) {
    const std::string stl = StlBytes({Facet({0, 0, 1}, 0), Facet({0, 0, -1}, 5)});
    platform::TMemoryStream stream("prefix" + stl);
    ASSERT_TRUE(stream.Seek(6));
    TTrimeldConverter conv(u"memory.stl");
    conv.LoadFromStream(stream);
    ASSERT_TRUE(stream.Seek(6));
    conv.LoadFromStream(stream);
    ASSERT_EQ(conv.TriangleCount(), 4);
    EXPECT_EQ(conv.TrianglesList()[1].a.x, 5.0f); // reversed: v3 first
    EXPECT_EQ(conv.TrianglesList()[2].a.x, 0.0f);
    EXPECT_EQ(conv.TrianglesList()[3].b.x, 6.0f);
}

TEST(TrimeldConverter, ListGrowsPastItsChunkSize) {
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 70000; ++i)
        faces.push_back(Facet({0, 0, 1}, static_cast<float>(i)));
    const auto read = Read(StlBytes(faces));
    const TTrimeldConverter& conv = *read;
    ASSERT_EQ(conv.TriangleCount(), 70000);
    // The checked indices straddle 32768 and reach 65536, so elements after each growth are
    // checked.
    for (std::int32_t i : {0, 32767, 32768, 65536, 69999})
        EXPECT_EQ(conv.TrianglesList()[i].a.x, static_cast<float>(i));
}

TEST(TrimeldConverter, FileThatCannotBeOpenedRaisesWithFullPath) {
    test::TTempDir dir;
    // The name passes through a folder that does not exist; the expected message names the
    // resolved path with the ENOENT system text.
    TTrimeldConverter conv(dir.Name("sub/../missing.stl"));
    const std::string expected = "Cannot open file \"" + (dir.Path() / "missing.stl").string() +
                                 "\". " + platform::ToUtf8(platform::SystemErrorText(ENOENT));
    EXPECT_THAT([&] { conv.Convert(); }, ThrowsMessage<TFileOpenError>(StrEq(expected)));
    EXPECT_EQ(conv.TriangleCount(), 0);
}

// What one reading gave: the triangles' bytes, the kind and the stop.
struct TOutcome {
    // The raw bytes of every triangle, so outcomes compare bitwise.
    std::string triangles;
    TStlKind kind;
    bool stopped;
    std::int64_t position;
    std::u16string reason;
    // Compares every field, so a pipe must match a file in kind and in stop position and reason as
    // well.
    bool operator==(const TOutcome&) const = default;
};

TOutcome ReadOutcome(platform::TStream& stream) {
    TTrimeldConverter conv(u"x.stl");
    conv.LoadFromStream(stream);
    TOutcome outcome{{},
                     conv.LastKind(),
                     conv.LastStop().stopped,
                     conv.LastStop().position,
                     conv.LastStop().reason};
    for (std::int32_t i = 0; i < conv.TriangleCount(); ++i)
        outcome.triangles.append(reinterpret_cast<const char*>(&conv.TrianglesList()[i]),
                                 sizeof(TTriangle3D));
    return outcome;
}

const std::string cTEXT_FACET = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                "vertex 0 1 0\nendloop\nendfacet\n";

// The file reading sets the expected outcome; the pipe must match it at every read size. Sizes 79
// and 81 split reads around the 80-byte header.
TEST(TrimeldConverter, ReadsAPipeExactlyLikeAFile) {
    const TSTLFace up = Facet({0, 0, 1}), down = Facet({0, 0, -1}, 2);
    const std::string text = "solid t\n" + cTEXT_FACET + cTEXT_FACET + "endsolid t\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::int32_t count;
    };
    const Case cases[] = {
        {"binary", StlBytes({up, down, up}), 3},
        {"binary with a solid header", StlBytes({up, down}, std::nullopt, "solid part"), 2},
        {"binary cut short", StlBytes({up, down}, 4), 2},
        {"binary shorter than its header", StlBytes({}).substr(0, 50), 0},
        {"text", text, 2},
        {"text cut inside a facet", text.substr(0, text.size() - 40), 1},
        {"text damaged", "solid t\n" + cTEXT_FACET + "facet normal 0 x 1\n" + cTEXT_FACET, 1},
        {"text with a NUL", "solid t\n" + cTEXT_FACET + std::string(1, '\0') + cTEXT_FACET, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TMemoryStream file(c.bytes);
        const TOutcome expected = ReadOutcome(file);
        EXPECT_EQ(expected.triangles.size(),
                  static_cast<std::size_t>(c.count) * sizeof(TTriangle3D));
        if (expected.stopped) {
            // Any stop points at a positive position.
            EXPECT_GT(expected.position, 0);
        }
        // A header split across reads at every size, up to one read for all.
        for (const std::size_t readSize : {std::size_t{1}, std::size_t{3}, std::size_t{79},
                                           std::size_t{81}, c.bytes.size() + 1}) {
            SCOPED_TRACE(readSize);
            test::TChunkStream pipe(c.bytes, readSize, false);
            EXPECT_EQ(ReadOutcome(pipe), expected);
        }
    }
}

// The cases show text reading consumes the whole stream: words after ENDSOLID, bytes after damage
// and bytes after a NUL alike, seekable or not.
TEST(TrimeldConverter, TextReadingLeavesTheStreamAtItsEnd) {
    const std::string texts[] = {
        "solid t\n" + cTEXT_FACET + "endsolid t\ntrailing words\n",
        "solid t\n" + cTEXT_FACET + "facet normal 0 x 1\n" + cTEXT_FACET,
        "solid t\nfacet normal 0 0 1\x00 after a NUL\n" + cTEXT_FACET,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        for (const bool seekable : {true, false}) {
            test::TChunkStream stream(text, 7, seekable);
            (void)ReadOutcome(stream);
            EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(text.size()));
        }
    }
}

// A read the system refuses, or memory running out, is no damage of the
// content: it is raised, and what was read before stays.
TEST(TrimeldConverter, SystemFailuresDuringReadingAreRaised) {
    const TSTLFace up = Facet({0, 0, 1});
    const std::string binary = StlBytes({up, up, up});
    const std::string text = "solid t\n" + cTEXT_FACET + cTEXT_FACET;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t failAt;
        bool seekable;
        std::int32_t kept;
    };
    const Case cases[] = {
        {"in the kind test", binary, 40, true, 0},
        {"in the facet count", binary, 82, true, 0},
        {"in the third facet", binary, 84 + 2 * 50 + 10, true, 2}, // the two before it stay
        {"in the text, second facet", text, 8 + cTEXT_FACET.size() + 30, true, 1},
        {"in the text of a pipe", text, 8 + cTEXT_FACET.size() + 30, false, 1},
        {"after the text, at its end", text + "endsolid\nmore", text.size() + 12, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int error : {EIO, ENOMEM}) {
            test::TChunkStream stream(c.bytes, 1, c.seekable);
            // From byte failAt on, reads fail with the given errno.
            stream.FailAt(c.failAt, error);
            stream.SetName(u"named.stl");
            TTrimeldConverter conv(u"x.stl");
            // Running out of memory surfaces as std::bad_alloc, with no stop recorded.
            if (error == ENOMEM) {
                EXPECT_THROW(conv.LoadFromStream(stream), std::bad_alloc);
                EXPECT_FALSE(conv.LastStop().stopped);
                continue;
            }
            {
                try {
                    conv.LoadFromStream(stream);
                    ADD_FAILURE() << "no failure raised";
                } catch (const TIoError& failure) {
                    EXPECT_EQ(failure.Code(), EIO);
                    EXPECT_TRUE(failure.FromSystem());
                    EXPECT_EQ(failure.Detail().operation, TOperation::Read);
                    EXPECT_EQ(failure.Detail().systemError, EIO);
                    // Named where it is raised, behind the replayed header too.
                    EXPECT_EQ(failure.Detail().fileName, u"named.stl");
                }
            }
            // The triangles before the failure stay; the case at the text's end keeps both facets,
            // since it fails past ENDSOLID.
            EXPECT_EQ(conv.TriangleCount(), c.kept);
            EXPECT_FALSE(conv.LastStop().stopped);
        }
    }
}

TEST(TrimeldConverter, TwoNameConstructorSavesThroughItsWriter) {
    test::TTempDir dir;
    test::WriteWholeFile(dir.Path() / "in.stl", StlBytes({Facet({0, 0, 1})}));
    {
        // The inner block ends the converter before out.raw is read.
        TTrimeldConverter conv(dir.Name("in.stl"), dir.Name("out.raw"));
        EXPECT_EQ(conv.Status(), 0);
        conv.Convert();
        conv.Save();
    }
    // Nine six-decimal values, v1, v2 and v3 in stored order, separated by blanks and ended by CR
    // LF.
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "out.raw"),
              "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 "
              "0.000000\r\n");

    // An output folder that does not exist shows in Status at construction without a throw.
    TTrimeldConverter bad(dir.Name("in.stl"), dir.Name("no/folder.raw"));
    EXPECT_EQ(bad.Status(), RW_IO_ERROR);
    // A 260-character output name throws at construction instead.
    EXPECT_THAT([&] { TTrimeldConverter tooLong(u"x", std::u16string(260, u'a')); },
                ThrowsMessage<TIoError>(StrEq("Invalid file name - " + std::string(260, 'a'))));
}

TEST(TrimeldConverter, ReadsRealBinaryFiles) {
    if (const auto missing = test::CorpusMissing())
        GTEST_SKIP() << *missing;
    struct Case {
        const char* file;
        std::int32_t count;
        bool stopped;
    };
    // Headers that begin with "solid" or are all text still read as binary. A file whose count
    // claims 66 records but holds 4 stops after them.
    const Case cases[] = {
        {"assimp_3DSMaxExport.STL", 2000, false},
        {"assimp_Spider_binary.stl", 1368, false},
        {"cura_longer_235mm_platform.stl", 4104, false},     // header starts with "solid"
        {"openscad_import_bin_solid.stl", 46, false},        // all-text header
        {"numpystl_HalfDonut_bin.stl", 288, false},          // one stray byte after the facets
        {"stlmodels_incorrectFaceCounter.bin.stl", 4, true}, // claims 66
        {"openscad_empty.stl", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TTrimeldConverter conv(platform::FromUtf8((test::CorpusDir() / c.file).string()));
        conv.Convert();
        EXPECT_EQ(conv.LastKind(), TStlKind::Binary);
        EXPECT_EQ(conv.TriangleCount(), c.count);
        EXPECT_EQ(conv.LastStop().stopped, c.stopped);
    }
}

TEST(TrimeldConverter, SpiderFacetsWithOppositeNormalsComeOutReversed) {
    if (const auto missing = test::CorpusMissing())
        GTEST_SKIP() << *missing;
    // Every stored normal of this file points against the v1, v2, v3 winding.
    const std::string bytes = test::ReadWholeFile(test::CorpusDir() / "assimp_Spider_binary.stl");
    const auto read = Read(bytes);
    const TTrimeldConverter& conv = *read;
    ASSERT_EQ(conv.TriangleCount(), 1368);
    TPoint3D v3;
    // A record starts at byte 84 with its 12-byte normal, then v1 and v2, so v3 lies at 84 + 36. A
    // reversed first triangle begins with it.
    std::memcpy(&v3, bytes.data() + 84 + 36, 12);
    EXPECT_EQ(std::memcmp(&conv.TrianglesList()[0].a, &v3, 12), 0);
}

} // namespace
} // namespace trimeld
