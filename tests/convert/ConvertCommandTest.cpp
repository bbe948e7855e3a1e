/*
 * Tests the command that reads an STL file and writes its triangles to a RAW file, end to end
 * through RunConversion and its helpers. Each test builds input files in a TTempDir and compares
 * whole file contents afterwards. TRunOptions injects the file opener, thread count, cancel flag
 * and progress callback, so a test can cancel a run or route writes to a fake disk. Other tests
 * cover the name-check texts, the full-stop rule for shown errors and the end message built from a
 * TRunReport.
 */
#include "convert/ConvertCommand.h"

#include "FakeDisk.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <vector>

namespace trimeld {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::StlBytes;
using test::TTempDir;
using test::WriteWholeFile;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using test::cONE_FACET;

// Each name-check result maps to a fixed Polish text, compared after conversion to UTF-8.
TEST(ConvertCommand, MessagesAreThePolishTexts) {
    EXPECT_EQ(platform::ToUtf8(CheckMessage(TNameCheck::BadRawName)),
              "Nieprawidłowa nazwa pliku RAW.");
    EXPECT_EQ(platform::ToUtf8(CheckMessage(TNameCheck::BadStlName)),
              "Nieprawidłowa nazwa pliku STL.");
    EXPECT_EQ(platform::ToUtf8(CheckMessage(TNameCheck::Ok)), "Koniec przetwarzani pliku.");
}

TEST(ConvertCommand, RunWritesEveryTriangleAndReportsWhatItRead) {
    TTempDir dir;
    // Two identical facets in binary form; the run is expected to write both and record a stop at
    // position 3, one past the last triangle it read.
    WriteWholeFile(dir.Path() / "in.stl", StlBytes({{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                                    {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                                   3));
    // A RAW file already holding other bytes must be replaced by the output, not appended to.
    WriteWholeFile(dir.Path() / "out.raw", "old");
    const TRunReport report = RunConversion(dir.Name("in.stl"), dir.Name("out.raw"));
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), test::cUNIT_LINE + test::cUNIT_LINE);
    EXPECT_EQ(report.triangleCount, 2);
    EXPECT_EQ(report.kind, TStlKind::Binary);
    EXPECT_TRUE(report.stop.stopped);
    EXPECT_EQ(report.stop.position, 3);
    // The same run again gives the same file, from scratch.
    (void)RunConversion(dir.Name("in.stl"), dir.Name("out.raw"));
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), test::cUNIT_LINE + test::cUNIT_LINE);
}

TEST(ConvertCommand, CancelledRunKeepsTheOldRawFileAndLeavesNothingBehind) {
    TTempDir dir;
    // Fifty thousand facets give the run many steps, so a cancel raised at the first progress call
    // lands before the output is complete.
    std::vector<TSTLFace> faces(50000, {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    WriteWholeFile(dir.Path() / "in.stl", StlBytes(faces));
    WriteWholeFile(dir.Path() / "out.raw", "old");
    // Both a single thread and two threads are run, since cancellation can be seen at a different
    // point in each.
    for (const unsigned threads : {1u, 2u}) {
        std::atomic<bool> cancel = false;
        TRunOptions options;
        options.threads = threads;
        // The opener is passed in explicitly so the run creates its output through
        // platform::CreateReplacingFile.
        options.opener = [](std::u16string_view name) {
            return platform::CreateReplacingFile(name);
        };
        options.cancel = &cancel;
        // Cancelled at the first progress: on the way, or with the totals
        // once every triangle is written but before the file took its place.
        options.progress = [&cancel](const TProgress&) { cancel = true; };
        EXPECT_THROW((void)RunConversion(dir.Name("in.stl"), dir.Name("out.raw"), options),
                     TRunCancelled);
        EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), "old");
        // Exactly two entries, in.stl and out.raw, must remain: a cancelled run may leave no extra
        // file in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    }
}

TEST(ConvertCommand, SecondWriterOfARawFileFailsAndChangesNothing) {
    TTempDir dir;
    WriteWholeFile(dir.Path() / "one.stl", cONE_FACET);
    // A first writer fills out.raw and closes it, so the file exists before the holder opens it.
    TRawWriter first(dir.Name("out.raw"));
    ASSERT_EQ(first.Status(), RW_OK);
    first.AddLabel(u"first");
    first.Close();
    // The holder keeps out.raw open while the run tries to write it; with 4-byte blocks the six
    // bytes of "held\r\n" reach the file as four at AddLabel and two at Close.
    TRawWriter holder(dir.Name("out.raw"), 4);
    holder.AddLabel(u"held"); // one block of four bytes reaches the file
    EXPECT_THAT([&] { RunConversion(dir.Name("one.stl"), dir.Name("out.raw")); },
                ThrowsMessage<TIoError>(StrEq("I/O error 103")));
    // The failed run must not touch the file: only the holder's first block is there.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), "held");
    holder.Close();
    // The label line ends in CRLF, and those two bytes arrive only when the holder closes.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), "held\r\n");
}

TEST(ConvertCommand, FolderRemovedBetweenChecksAndCreationIsReported) {
    TTempDir dir;
    WriteWholeFile(dir.Path() / "one.stl", cONE_FACET);
    fs::create_directory(dir.Path() / "sub");
    // The names pass the checks while the folder exists; removing it afterwards makes creation
    // itself fail.
    ASSERT_EQ(CheckNames(dir.Name("one.stl"), dir.Name("sub/out.raw")), TNameCheck::Ok);
    fs::remove(dir.Path() / "sub");
    EXPECT_THAT([&] { RunConversion(dir.Name("one.stl"), dir.Name("sub/out.raw")); },
                ThrowsMessage<TIoError>(StrEq("I/O error 103")));
    // The run must report the error rather than recreate the missing folder.
    EXPECT_FALSE(fs::exists(dir.Path() / "sub"));
}

// The last block is lost at closing: the run reports it instead of success.
TEST(ConvertCommand, LossAtCloseIsReported) {
    test::TFakeDisk disk;
    disk.failAt = 0; // the only write, at Close
    TTempDir dir;
    WriteWholeFile(dir.Path() / "one.stl", cONE_FACET);
    TRunOptions options;
    // All output goes through the fake disk, so the output name is only handed to its opener.
    options.opener = disk.Opener();
    // One 82-byte line never fills a 128-byte block: the only write is at Close.
    EXPECT_THAT([&] { RunConversion(dir.Name("one.stl"), u"x.raw", options); },
                ThrowsMessage<TIoError>(StrEq("I/O error 28")));
}

TEST(ConvertCommand, ErrorDisplayAddsAFullStopAfterCodesAbove46) {
    struct Case {
        std::u16string text;
        std::u16string shown;
    };
    // A last character whose code is above 46, such as '/' or '7', gets a full stop; '.', ')', '-'
    // and space do not, and empty text stays empty.
    const Case cases[] = {
        {u"abc", u"abc."},  {u"abc.", u"abc."}, {u"abc)", u"abc)"}, {u"abc/", u"abc/."},
        {u"abc-", u"abc-"}, {u"abc ", u"abc "}, {u"", u""},         {u"abc7", u"abc7."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithFullStop(c.text), c.shown) << platform::ToUtf8(c.text);
}

// The window's end message: the plain text for a faithful run, otherwise
// that text, an empty line, a line per warning in a fixed order and the
// triangles written.
TEST(ConvertCommand, EndMessageListsEveryWarningWithTheTrianglesWritten) {
    // Builds a report for a text STL with the given count of triangles written.
    const auto text = [](std::int32_t triangles) {
        TRunReport report;
        report.kind = TStlKind::Text;
        report.triangleCount = triangles;
        return report;
    };
    // Builds a binary report whose header size defaults to the full 84 bytes and whose declared
    // facet count equals the triangles written, so no header or count warning applies unless a
    // case asks for one.
    const auto binary = [](std::int32_t triangles, std::int64_t headerBytes = 84) {
        TRunReport report;
        report.kind = TStlKind::Binary;
        report.triangleCount = triangles;
        report.facts.binaryHeaderBytes = headerBytes;
        report.facts.facetCount = triangles;
        return report;
    };
    // The stop position is read as a line number for text input and as a triangle number for
    // binary input, as the expected texts show.
    const auto stopped = [](TRunReport report, std::int64_t position, std::u16string reason) {
        report.stop = {true, std::move(reason), position};
        return report;
    };
    // Applies one change to the report's read facts, so each case sets just the fact it tests.
    const auto with = [](TRunReport report, auto change) {
        change(report.facts);
        return report;
    };
    const std::string done = "Koniec przetwarzani pliku.";
    // A warning message starts with the plain end text and one empty line.
    const std::string head = done + "\n\n";
    struct Case {
        const char* what;
        TRunReport report;
        std::string shown;
    };
    const Case cases[] = {
        {"complete text", text(12), done},
        {"complete binary", binary(260), done},
        {"text after ENDSOLID is only a note",
         with(text(12), [](TReadFacts& f) { f.contentAfterEnd = true; }), done},
        {"text stopped", stopped(text(16), 114, u"'NAN' is not a valid floating point value"),
         head + "Odczyt przerwano w wierszu 114: 'NAN' is not a valid floating point value.\n"
                "Liczba zapisanych trójkątów: 16."},
        {"binary stopped", stopped(binary(16), 17, u"Floating point overflow"),
         head + "Odczyt przerwano na trójkącie nr 17: Floating point overflow.\n"
                "Liczba zapisanych trójkątów: 16."},
        {"empty", binary(0, 0), head + "Plik jest pusty.\nLiczba zapisanych trójkątów: 0."},
        {"shorter than a header", binary(0, 40),
         head + "Plik ma mniej bajtów (40) niż nagłówek binarnego pliku STL (84).\n"
                "Liczba zapisanych trójkątów: 0."},
        {"no solid line", with(text(0), [](TReadFacts& f) { f.noSolidLine = true; }),
         head + "Plik odczytano jako tekstowy, ale nie zaczyna się wierszem SOLID.\n"
                "Liczba zapisanych trójkątów: 0."},
        {"solids counted", with(text(10), [](TReadFacts& f) { f.solidsNotRead = 2; }),
         head + "Plik zawiera kolejne bryły po ENDSOLID; zapisano tylko pierwszą "
                "(pominięto brył: 2).\nLiczba zapisanych trójkątów: 10."},
        {"solids not counted", with(text(10), [](TReadFacts& f) { f.solidsNotRead = -1; }),
         head + "Plik zawiera kolejne bryły po ENDSOLID; zapisano tylko pierwszą.\n"
                "Liczba zapisanych trójkątów: 10."},
        {"records beyond the count",
         with(binary(4), [](TReadFacts& f) { f.facetsBeyondCount = 5; }),
         head + "Plik zawiera więcej trójkątów, niż podaje jego nagłówek; pominięto "
                "trójkątów: 5.\nLiczba zapisanych trójkątów: 4."},
        {"looks like text", with(binary(0), [](TReadFacts& f) { f.looksLikeText = true; }),
         head + "Plik wygląda na tekstowy plik STL, a odczytano go jako binarny.\n"
                "Liczba zapisanych trójkątów: 0."},
        {"reversed", with(binary(3732), [](TReadFacts& f) { f.reversedWithoutDirection = 3732; }),
         head + "Trójkąty odwrócone, bo ich wektor normalny jest zerowy lub leży w ich "
                "płaszczyźnie: 3732.\nLiczba zapisanych trójkątów: 3732."},
        {"several, in a fixed order",
         with(stopped(text(10), 90, u"Unexpected end of file."),
              [](TReadFacts& f) {
                  // These facts are set in an order different from the expected lines: the message
                  // always places the stop first, then extra solids, then reversed triangles.
                  f.reversedWithoutDirection = 3;
                  f.solidsNotRead = 1;
              }),
         head + "Odczyt przerwano w wierszu 90: Unexpected end of file.\n"
                "Plik zawiera kolejne bryły po ENDSOLID; zapisano tylko pierwszą "
                "(pominięto brył: 1).\n"
                "Trójkąty odwrócone, bo ich wektor normalny jest zerowy lub leży w ich "
                "płaszczyźnie: 3.\nLiczba zapisanych trójkątów: 10."},
    };
    for (const Case& c : cases) {
        const TEndMessage message = EndMessage(c.report);
        EXPECT_EQ(platform::ToUtf8(message.text), c.shown) << c.what;
        // The warns flag is true exactly when the text differs from the plain end text, so
        // contentAfterEnd alone, being only a note, leaves it false.
        EXPECT_EQ(message.warns, c.shown != done) << c.what;
    }
}

} // namespace
} // namespace trimeld
