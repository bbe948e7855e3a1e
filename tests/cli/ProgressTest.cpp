// The progress line: its figures, how it fits the terminal, and when it is
// drawn and erased, on a clock of the test's own.
#include "cli/Progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace trimeld::cli {
namespace {

using namespace std::chrono_literals;
using detail::BatchFigures;
using detail::FileFigures;
using detail::FitLine;

TEST(ProgressFigures, TellPercentRateAndTimeLeft) {
    struct Case {
        std::string figures;
        std::string expected;
    };
    const Case cases[] = {
        {FileFigures(945'000'000, 2'100'000'000, 8s), "45% of 2.1 GB, 118 MB/s, 10 s left"},
        {FileFigures(0, 2'100'000'000, 0s), "0% of 2.1 GB"}, // no time yet: no rate
        {FileFigures(0, 2'100'000'000, 1s), "0% of 2.1 GB, 0.0 MB/s"},
        {FileFigures(500'000, 100'000'000, 2s), "0% of 100 MB, 0.2 MB/s, 6 min 38 s left"},
        {FileFigures(1'000'000, 10'000'000'000, 1s), "0% of 10.0 GB, 1.0 MB/s, 2 h 46 min left"},
        // A file that grew while it was read never shows more than all of it.
        {FileFigures(150'000'000, 100'000'000, 1s), "100% of 100 MB, 100 MB/s, 0 s left"},
        // Without a size (a pipe): bytes and rate.
        {FileFigures(1'234'000'000, -1, 10s), "1.2 GB read, 123 MB/s"},
        // Sizes are cut, never rounded up.
        {FileFigures(0, -1, 0s), "0.0 MB read"},
        {FileFigures(99'960'000, -1, 0s), "99.9 MB read"},
        {FileFigures(999'999'999, -1, 0s), "999 MB read"},
        {FileFigures(1'000'000'000, -1, 0s), "1.0 GB read"},
        {FileFigures(123'456'000'000, -1, 0s), "123 GB read"},
        {BatchFigures(3, 10, 1'200'000'000, 4'000'000'000, 10s),
         "3 of 10 files, 1.2 GB of 4.0 GB (30%), 120 MB/s, 24 s left"},
        {BatchFigures(1, 3, 30'700'000, -1, 1s), "1 of 3 files, 30.7 MB read, 30 MB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.figures, c.expected);
}

TEST(ProgressFigures, LineFitsTheTerminalCuttingTheNameFirst) {
    struct Case {
        std::string name;
        std::string figures;
        std::size_t columns;
        std::string expected;
    };
    const Case cases[] = {
        {"'a.stl'", "45% of 2.1 GB", 79, "'a.stl': 45% of 2.1 GB"},
        {"'a.stl'", "45% of 2.1 GB", 22, "'a.stl': 45% of 2.1 GB"}, // exactly
        {"'/very/long/path/to/part.stl'", "45%", 20, "...to/part.stl': 45%"},
        // Wide characters take two columns and are never split.
        {"'部品部品.stl'", "1%", 15, "...品.stl': 1%"},
        // Too little room for a useful part of the name: the figures alone, cut.
        {"'a-long-name.stl'", "45% of 2.1 GB, 118 MB/s", 10, "45% of 2.1"},
        {"", "3 of 10 files", 79, "3 of 10 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + std::to_string(c.columns));
        const std::string line = FitLine(c.name, c.figures, c.columns);
        EXPECT_EQ(line, c.expected);
        EXPECT_LE(detail::Columns(line), c.columns);
    }
    EXPECT_EQ(detail::Columns("abc"), 3u);
    EXPECT_EQ(detail::Columns("部品"), 4u);
    EXPECT_EQ(detail::Columns("e\xCC\x81"), 1u); // e and a combining acute accent
}

// A progress line on the test's clock, writing into a string.
class ProgressLineTest : public ::testing::Test {
protected:
    TProgressSeams Seams(int columns = 80) {
        return {[this] { return now; }, [this](std::string_view text) { written += text; },
                [columns] { return columns; }, [this] { return foreground; }};
    }
    std::string Take() { return std::exchange(written, {}); }
    std::chrono::steady_clock::time_point now{};
    std::string written;
    bool foreground = true;
};

TEST_F(ProgressLineTest, AppearsAfterASecondAndRedrawsAtMostFiveTimesASecond) {
    TProgressLine line(true, {{"'a.stl'", 1'000'000'000}}, Seams());
    now += 5s; // a batch's planning before the file starts does not count
    line.Started(0);
    now += 900ms;
    line.Read(0, 100'000'000);
    EXPECT_EQ(Take(), "");
    now += 100ms;
    line.Read(0, 250'000'000);
    EXPECT_EQ(Take(), "\r'a.stl': 25% of 1.0 GB, 250 MB/s, 3 s left\x1b[K");
    now += 150ms;
    line.Read(0, 260'000'000);
    EXPECT_EQ(Take(), "");
    now += 50ms;
    line.Read(0, 300'000'000);
    EXPECT_EQ(Take(), "\r'a.stl': 30% of 1.0 GB, 250 MB/s, 3 s left\x1b[K");
}

TEST_F(ProgressLineTest, IsErasedBeforeAnyTextAndAtTheEnd) {
    {
        TProgressLine line(true, {{"standard input", -1}}, Seams());
        line.Started(0);
        line.Print("trimeld-convert: first\n"); // no line shown: the text alone
        EXPECT_EQ(Take(), "trimeld-convert: first\n");
        now += 2s;
        line.Read(0, 4'000'000);
        EXPECT_EQ(Take(), "\rstandard input: 4.0 MB read, 2.0 MB/s\x1b[K");
        line.Print("trimeld-convert: second\n");
        EXPECT_EQ(Take(), "\r\x1b[Ktrimeld-convert: second\n");
        line.Print(""); // nothing left to erase
        EXPECT_EQ(Take(), "");
        now += 1s;
        line.Read(0, 5'000'000);
        EXPECT_EQ(Take(), "\rstandard input: 5.0 MB read, 1.6 MB/s\x1b[K");
        line.Print(""); // erases, as a file under -q ends
        EXPECT_EQ(Take(), "\r\x1b[K");
        now += 1s;
        line.Read(0, 6'000'000);
        Take();
    }
    EXPECT_EQ(Take(), "\r\x1b[K"); // the line still shown when it went
}

TEST_F(ProgressLineTest, DrawsNothingWhileInTheBackground) {
    TProgressLine line(true, {{"'a.stl'", -1}}, Seams());
    line.Started(0);
    now += 2s;
    foreground = false;
    line.Read(0, 1'000'000);
    EXPECT_EQ(Take(), "");
    foreground = true; // brought back with fg
    now += 1ms;
    line.Read(0, 2'000'000);
    EXPECT_EQ(Take(), "\r'a.stl': 2.0 MB read, 0.9 MB/s\x1b[K");
}

TEST_F(ProgressLineTest, DisabledDrawsNothing) {
    {
        TProgressLine line(false, {}, Seams());
        line.Started(0);
        now += 10s;
        line.Read(0, 1'000'000);
        line.Finished(0);
        line.Print("trimeld-convert: done\n");
    }
    EXPECT_EQ(Take(), "trimeld-convert: done\n");
}

TEST_F(ProgressLineTest, StaysWithinTheTerminalLessItsLastColumn) {
    TProgressLine line(true, {{"'/a/rather/long/folder/name/part.stl'", 2'100'000'000}}, Seams(60));
    line.Started(0);
    now += 8s;
    line.Read(0, 945'000'000);
    // 59 columns: 3 + 20 of the name + 2 + 34 of the figures.
    EXPECT_EQ(Take(), "\r...older/name/part.stl': 45% of 2.1 GB, 118 MB/s, 10 s left\x1b[K");
}

TEST_F(ProgressLineTest, BatchCountsFilesAndBytesDoneOfAll) {
    TProgressLine line(true, {{"'a.stl'", 100'000'000}, {"'b.stl'", 300'000'000}}, Seams());
    now += 500ms;
    line.Started(0); // the batch's line is timed from the batch's start
    line.Started(1);
    now += 500ms;
    line.Read(0, 50'000'000);
    EXPECT_EQ(Take(), "\r0 of 2 files, 50.0 MB of 400 MB (12%), 50 MB/s, 7 s left\x1b[K");
    // A file that ended (converted or failed) counts whole.
    line.Finished(0);
    now += 1s;
    line.Read(1, 100'000'000);
    EXPECT_EQ(Take(), "\r1 of 2 files, 200 MB of 400 MB (50%), 100 MB/s, 2 s left\x1b[K");
}

} // namespace
} // namespace trimeld::cli
