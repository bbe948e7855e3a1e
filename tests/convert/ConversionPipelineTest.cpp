// The streamed run against the order it replaces: read the whole STL into a
// converter's list, then hand every triangle to the writer. Both run over
// the same bytes onto a recording disk; blocks, stop reports and failures
// must be the same for every thread count and batch size.
#include "convert/ConversionPipeline.h"

#include "FakeDisk.h"
#include "TestSupport.h"
#include "convert/BatchRing.h"
#include "convert/RunConversion.h"
#include "raw/RawWriter.h"
#include "stl/TrimeldConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace trimeld {
namespace {

using test::StlBytes;

using test::TFakeDisk;

bool IsReadFailure(const std::string& failure) {
    return failure == "bad_alloc" || failure.find(" op 3 ") != std::string::npos;
}

struct TOutcome {
    std::vector<std::string> blocks;
    std::int64_t triangles = 0;
    TStlKind kind = TStlKind::None;
    TReadStop stop;
    TReadFacts facts;
    std::string failure; // empty when the run ended normally

    void ExpectSameAs(const TOutcome& expected) const {
        EXPECT_EQ(failure, expected.failure);
        // A failed read ends the list's run before anything is written; the
        // streamed run has written what came before it. Every other run
        // leaves the same blocks.
        if (!IsReadFailure(expected.failure)) {
            EXPECT_EQ(blocks, expected.blocks);
        }
        if (!failure.empty())
            return; // a failed run reports nothing else
        EXPECT_EQ(triangles, expected.triangles);
        EXPECT_EQ(kind, expected.kind);
        EXPECT_EQ(stop.stopped, expected.stop.stopped);
        EXPECT_EQ(platform::ToUtf8(stop.reason), platform::ToUtf8(expected.stop.reason));
        EXPECT_EQ(stop.position, expected.stop.position);
        EXPECT_EQ(stop.remedy, expected.stop.remedy);
        EXPECT_EQ(facts.empty, expected.facts.empty);
        EXPECT_EQ(facts.binaryHeaderBytes, expected.facts.binaryHeaderBytes);
        EXPECT_EQ(facts.facetCount, expected.facts.facetCount);
        EXPECT_EQ(facts.facetRecords, expected.facts.facetRecords);
        EXPECT_EQ(facts.contentAfterEnd, expected.facts.contentAfterEnd);
        EXPECT_EQ(facts.solidsNotRead, expected.facts.solidsNotRead);
        EXPECT_EQ(facts.facetsNotRead, expected.facts.facetsNotRead);
        EXPECT_EQ(facts.facetsBeyondCount, expected.facts.facetsBeyondCount);
        EXPECT_EQ(facts.looksLikeText, expected.facts.looksLikeText);
        EXPECT_EQ(facts.reversedWithoutDirection, expected.facts.reversedWithoutDirection);
        EXPECT_EQ(facts.noSolidLine, expected.facts.noSolidLine);
    }
};

// The failure as one text: its kind, its message and what it concerns.
std::string Describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TIoError& io) {
        return "TIoError " + std::string(io.what()) + " op " +
               std::to_string(static_cast<int>(io.Detail().operation)) + " errno " +
               std::to_string(io.Detail().systemError);
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::exception& other) {
        return std::string("other ") + other.what();
    }
}

struct TInput {
    std::string bytes;
    std::size_t readSize = 1 << 16;
    bool seekable = true;
    std::optional<std::size_t> readFailsAt; // the read passing this offset fails
    int readError = EIO;
    TReadOptions options;

    std::unique_ptr<test::TChunkStream> Stream() const {
        auto stream = std::make_unique<test::TChunkStream>(bytes, readSize, seekable);
        if (readFailsAt)
            stream->FailAt(*readFailsAt, readError);
        return stream;
    }
};

// Read everything into the list, then write the list.
TOutcome ByList(const TInput& input, TFakeDisk disk, std::size_t blockSize) {
    TOutcome outcome;
    {
        TRawWriter writer(u"x.raw", blockSize, disk.Opener());
        try {
            TTrimeldConverter conv(u"x.stl");
            conv.SetReadOptions(input.options);
            const auto stream = input.Stream();
            conv.LoadFromStream(*stream);
            outcome.kind = conv.LastKind();
            outcome.stop = conv.LastStop();
            outcome.facts = conv.LastFacts();
            for (std::int32_t i = 0; i < conv.TriangleCount(); ++i)
                writer.Add(conv.TrianglesList()[i]);
            outcome.triangles = conv.TriangleCount();
        } catch (...) {
            outcome.failure = Describe(std::current_exception());
        }
    }
    outcome.blocks = disk.blocks;
    return outcome;
}

TOutcome Streamed(const TInput& input, TFakeDisk disk, std::size_t blockSize, unsigned threads,
                  std::size_t batchFacets, const detail::TThreadStarter& start = {}) {
    TOutcome outcome;
    {
        TRawWriter writer(u"x.raw", blockSize, disk.Opener());
        try {
            const auto stream = input.Stream();
            const TStreamReport report = detail::StreamConversion(
                *stream, writer, threads, batchFacets, input.options, start);
            outcome.triangles = report.triangleCount;
            outcome.kind = report.kind;
            outcome.stop = report.stop;
            outcome.facts = report.facts;
        } catch (...) {
            outcome.failure = Describe(std::current_exception());
        }
    }
    outcome.blocks = disk.blocks;
    return outcome;
}

struct TSetting {
    unsigned threads;
    std::size_t batchFacets;
};
const TSetting cSETTINGS[] = {{1, 8192}, {1, 3}, {2, 8192}, {2, 1}, {2, 4}, {8, 3}, {8, 8192}};

// Large files: the real batch size, and one small enough to cross many.
const TSetting cLARGE_SETTINGS[] = {{1, 8192}, {2, 8192}, {8, 8192}, {2, 100}};
const TSetting cFEW_SETTINGS[] = {{1, 8192}, {2, 100}};

// Reading options besides the defaults, each choice of each at least once.
const TReadOptions cOTHER_OPTIONS[] = {
    {TWinding::Opposite, true, TKindChoice::Auto},
    {TWinding::File, false, TKindChoice::Text},
    {TWinding::Normal, true, TKindChoice::Binary},
};

template <std::size_t N>
void ExpectStreamedAsListed(const TInput& input, const TFakeDisk& disk, std::size_t blockSize,
                            const TSetting (&settings)[N]) {
    const TOutcome expected = ByList(input, disk, blockSize);
    for (const TSetting& setting : settings) {
        SCOPED_TRACE(std::to_string(setting.threads) + " threads, batches of " +
                     std::to_string(setting.batchFacets));
        Streamed(input, disk, blockSize, setting.threads, setting.batchFacets)
            .ExpectSameAs(expected);
    }
}

void ExpectStreamedAsListed(const TInput& input, const TFakeDisk& disk = {},
                            std::size_t blockSize = cOUT_BUFFER_SIZE) {
    ExpectStreamedAsListed(input, disk, blockSize, cSETTINGS);
}

constexpr float cNAN = std::numeric_limits<float>::quiet_NaN();

TSTLFace Facet(float normalZ, float shift) {
    return {{0, 0, normalZ}, {shift, 0, 0}, {shift + 1, 0, 0}, {shift, 1.5f, 0}};
}

std::string TextFacet(const std::string& normal, const std::string& v1,
                      const std::string& v2 = "1 0 0", const std::string& v3 = "0 1 0") {
    return "facet normal " + normal + "\n outer loop\n  vertex " + v1 + "\n  vertex " + v2 +
           "\n  vertex " + v3 + "\n endloop\nendfacet\n";
}

TEST(ConversionPipeline, SameBytesAndStopsAsTheListOverTheCorpus) {
    if (!std::filesystem::is_directory(test::CorpusDir()))
        GTEST_SKIP() << "no corpus at " << test::CorpusDir();
    for (const auto& entry : std::filesystem::directory_iterator(test::CorpusDir())) {
        if (entry.path().extension() == ".md")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        TInput input;
        input.bytes = test::ReadWholeFile(entry.path());
        ExpectStreamedAsListed(input, {}, 65536, cLARGE_SETTINGS);
        for (const TReadOptions& options : cOTHER_OPTIONS) {
            SCOPED_TRACE("winding " + std::to_string(static_cast<int>(options.winding)));
            input.options = options;
            ExpectStreamedAsListed(input, {}, 65536, cFEW_SETTINGS);
        }
    }
}

// Random damage on a binary and a text file of a few dozen facets: NaN and
// huge coordinates (orientation fails), cuts, false counts, stray bytes.
TEST(ConversionPipeline, SameBytesAndStopsAsTheListOnDamagedFiles) {
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 40; ++i)
        faces.push_back(Facet(i % 3 == 0 ? -1.0f : 1.0f, static_cast<float>(i)));
    const std::string binary = StlBytes(faces);
    std::string text = "solid part\n";
    for (int i = 0; i < 40; ++i)
        text += TextFacet(i % 2 ? "0 0 1" : "0 0 -1", std::to_string(i) + " 0 0");
    text += "endsolid part\n";

    const std::string textInserts[] = {"1e39",
                                       "x",
                                       "nan",
                                       ",",
                                       "\"",
                                       "3e38 3e38 3e38",
                                       "E5",
                                       std::string(100, '1'),
                                       "1." + std::string(90, '0') + "q",
                                       "facet normal 0 0 1",
                                       "facet normal nan -INF 0\n",
                                       "endsolid\nsolid more\n",
                                       "endloop",
                                       "\r",
                                       std::string(1, '\0')};
    std::mt19937 random(424242);
    const auto pick = [&](std::size_t n) {
        return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(n));
    };
    for (int round = 0; round < 60; ++round) {
        TInput input;
        input.readSize = round % 3 == 0 ? 7 : 1 << 16;
        input.seekable = round % 4 != 1;
        if (round % 2 == 0) {
            input.bytes = binary;
            for (std::size_t e = 0, edits = 1 + pick(3); e < edits; ++e) {
                const std::size_t facet = pick(faces.size());
                const std::size_t at = 84 + facet * 50 + 4 * pick(12);
                const float values[] = {cNAN, 3e38f, -3e38f, 0.0f};
                std::memcpy(input.bytes.data() + at, &values[pick(4)], 4);
            }
            if (pick(3) == 0)
                input.bytes.resize(84 + pick(input.bytes.size() - 84));
            if (pick(4) == 0)
                input.bytes[80] = static_cast<char>(pick(60)); // a count short of the facets
        } else {
            input.bytes = text;
            for (std::size_t e = 0, edits = 1 + pick(3); e < edits; ++e) {
                const std::size_t at = pick(input.bytes.size());
                input.bytes.insert(at, textInserts[pick(std::size(textInserts))]);
            }
            if (pick(4) == 0)
                input.bytes.resize(pick(input.bytes.size()));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectStreamedAsListed(input);
        input.options = cOTHER_OPTIONS[static_cast<std::size_t>(round) % std::size(cOTHER_OPTIONS)];
        ExpectStreamedAsListed(input);
    }
}

TEST(ConversionPipeline, NumbersThatFailShowAsTheLineHadThem) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a normal line, shown upper-cased", "solid s\n" + TextFacet("0 0 1", "0 0 0") +
                                                 TextFacet("0 0 1e", "0 0 0") +
                                                 TextFacet("0 0 abc", "0 0 0")},
        {"a vertex line, shown as it stands", "solid s\n" + TextFacet("0 0 1", "1 2 abc")},
        {"a long line, decoded by the reader",
         "solid s\n" + TextFacet("0 0 1", "0 0 0") +
             TextFacet("0 0 1", "1 2 " + std::string(300, '7') + "x")},
        {"a long line with too many fields",
         "solid s\n" + TextFacet("0 0 1", "0 0 0") +
             TextFacet("0 0 1", "1 2 3 " + std::string(300, '7'))},
        {"too many fields, then a bad number later",
         "solid s\n" + TextFacet("0 0 1", "0 0 0 0") + TextFacet("0 0 1", "1 2 x")},
        {"no VERTEX word", "solid s\n" + TextFacet("0 0 1", "0 0 0") +
                               "facet normal 0 0 1\nouter loop\nvortex 1 2 3\n"},
        {"a bad number before damage later in its facet",
         "solid s\n" + TextFacet("0 0 1", "0 0 0") +
             "facet normal 0 0 q\nouter loop\nvertex 1 2 3\nbroken\n"},
        {"a bad number in a facet cut short",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 1 zz 3\n"},
        {"orientation overflows",
         "solid s\n" + TextFacet("1 1 1", "3e38 3e38 3e38", "-3e38 -3e38 0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TInput input;
        input.bytes = c.text;
        ExpectStreamedAsListed(input);
        const TOutcome listed = ByList(input, {}, cOUT_BUFFER_SIZE);
        EXPECT_TRUE(listed.stop.stopped); // each case is one that stops
    }
}

// What the reader saw after the place where reading stops is not among the
// facts: reading all first would never have seen it.
TEST(ConversionPipeline, FactsAreThoseOfReadingUpToTheStop) {
    const std::string more = "endsolid a\nsolid b\n" + TextFacet("0 0 1", "0 0 0") + "endsolid b\n";
    const std::string blankFirst =
        " solid t\n" + TextFacet("0 0 1", "0 0 0") + TextFacet("0 0 1", "0 0 0") + "endsolid t\n";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a bad number, then more solids",
         "solid a\n" + TextFacet("0 0 1", "0 0 0") + TextFacet("0 0 1", "1 x 0") + more},
        {"an orientation that fails, then more solids",
         "solid a\n" + TextFacet("0 0 1", "3e38 3e38 3e38", "-3e38 -3e38 0") + more},
        {"text read as binary", blankFirst},
    };
    for (const Case& c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (pipe ? ", piped" : ""));
            TInput input;
            input.bytes = c.bytes;
            input.seekable = !pipe;
            ExpectStreamedAsListed(input);
            EXPECT_TRUE(ByList(input, {}, cOUT_BUFFER_SIZE).stop.stopped);
        }
    }
}

// The writer refuses the Nth block: the same blocks reach the disk and the
// same failure is raised as when the list was written.
TEST(ConversionPipeline, WriteFailureAtTheNthBlockLeavesTheSameBytes) {
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 200; ++i)
        faces.push_back(Facet(1.0f, static_cast<float>(i)));
    TInput binary;
    binary.bytes = StlBytes(faces);
    TInput damaged = binary; // reading stops at facet 151
    const float nan = cNAN;
    std::memcpy(damaged.bytes.data() + 84 + 150 * 50 + 12, &nan, 4);
    TInput text;
    text.bytes = "solid s\n";
    for (int i = 0; i < 60; ++i)
        text.bytes += TextFacet("0 0 1", std::to_string(i) + ".25 0 0");

    for (const TInput* input : {&binary, &damaged, &text}) {
        for (const std::size_t failAt : {0, 1, 7, 40, 139}) {
            for (const bool device : {false, true}) {
                SCOPED_TRACE("block " + std::to_string(failAt) + (device ? ", device" : ""));
                TFakeDisk disk;
                disk.failAt = failAt;
                disk.charDevice = device;
                ExpectStreamedAsListed(*input, disk);
            }
        }
    }
}

// A failed read and running out of memory are raised once, on the caller's
// thread, also when a write failed before them; a stop of binary reading
// before them means they were never met.
TEST(ConversionPipeline, ReadAndWriteFailuresSurfaceOnceAndInReadingOrder) {
    // More facets than the binary reader takes in one read, so that reading
    // ahead of the list's order reaches a failure the list never meets.
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 3000; ++i)
        faces.push_back(Facet(1.0f, static_cast<float>(i)));
    const std::string binary = StlBytes(faces);
    std::string stoppedEarly = binary;
    const float nan = cNAN;
    std::memcpy(stoppedEarly.data() + 84 + 10 * 50 + 12, &nan, 4);
    std::string text = "solid s\n";
    for (int i = 0; i < 100; ++i)
        text += TextFacet("0 0 1", std::to_string(i) + " 0 0");
    std::string textStopped = text;
    textStopped.insert(textStopped.find("vertex 5 0 0") + 7, "x");

    struct Case {
        const char* what;
        const std::string* bytes;
        std::size_t readFailsAt;
        std::optional<std::size_t> writeFailsAt;
        bool pipe;
        const char* failed;      // what a failed read raises, or empty for none
        const char* outOfMemory; // the same when memory runs out in that read
    };
    // ENXIO has no text of its own here, and its number none on Windows.
    const char* const cREAD = "TIoError I/O error 6 op 3 errno 6";
    const char* const cWRITE = "TIoError I/O error 28 op 4 errno 28";
    const Case cases[] = {
        {"binary read fails", &binary, 84 + 250 * 50 + 3, std::nullopt, false, cREAD, "bad_alloc"},
        {"binary read fails after a failed write", &binary, 84 + 250 * 50 + 3, 2, true, cREAD,
         "bad_alloc"},
        // Facets that arrived before a failed read are read; memory running
        // out in the read loses the whole piece, damage included.
        {"binary read fails after damage", &stoppedEarly, 84 + 250 * 50 + 3, std::nullopt, false,
         "", "bad_alloc"},
        {"binary read fails a read after the damage", &stoppedEarly, binary.size() - 3,
         std::nullopt, true, "", ""},
        {"binary write fails, no damage", &binary, binary.size() + 1, 2, false, cWRITE, cWRITE},
        {"text read fails", &text, text.size() - 10, std::nullopt, false, cREAD, "bad_alloc"},
        // After damage a text file is skipped to its end, a pipe read to it.
        {"text file read fails after damage", &textStopped, text.size() - 10, std::nullopt, false,
         "", ""},
        {"text pipe read fails after damage", &textStopped, text.size() - 10, std::nullopt, true,
         cREAD, "bad_alloc"},
        {"text read fails after a failed write", &text, text.size() - 10, 1, true, cREAD,
         "bad_alloc"},
    };
    for (const Case& c : cases) {
        for (const int error : {ENXIO, ENOMEM}) {
            SCOPED_TRACE(std::string(c.what) + (error == ENOMEM ? ", out of memory" : ""));
            TInput input;
            input.bytes = *c.bytes;
            input.readSize = 97;
            input.seekable = !c.pipe;
            input.readFailsAt = c.readFailsAt;
            input.readError = error;
            TFakeDisk disk;
            disk.failAt = c.writeFailsAt;
            ExpectStreamedAsListed(input, disk);
            for (const TSetting& setting : cSETTINGS)
                EXPECT_EQ(
                    Streamed(input, disk, cOUT_BUFFER_SIZE, setting.threads, setting.batchFacets)
                        .failure,
                    error == ENOMEM ? c.outOfMemory : c.failed);
        }
    }
}

TEST(ConversionPipeline, ThreadsTheSystemCannotGiveLeaveTheSameOutcome) {
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 3000; ++i)
        faces.push_back(Facet(i % 3 == 0 ? -1.0f : 1.0f, static_cast<float>(i)));
    std::string text = "solid s\n";
    for (int i = 0; i < 300; ++i)
        text += TextFacet("0 0 1", std::to_string(i) + " 0 0");
    text += "endsolid s\n";
    // Four workers are started first, then the reader: bit i of a mask says
    // that start number i fails as std::thread fails when no thread is left.
    struct Case {
        const char* what;
        unsigned failing;
    };
    const Case cases[] = {
        {"every start fails", ~0u},
        {"one worker, then none", ~1u},
        {"the second worker fails, the reader starts", 1u << 1},
        {"three workers", 1u << 3},
        {"the reader fails after every worker", 1u << 4},
        {"none fails", 0u},
    };
    for (const std::string& bytes : {StlBytes(faces), text}) {
        TInput input;
        input.bytes = bytes;
        const TOutcome expected = ByList(input, {}, cOUT_BUFFER_SIZE);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            unsigned calls = 0;
            const detail::TThreadStarter start = [&](std::function<void()> body) {
                const unsigned call = calls++;
                if (call < 32 && (c.failing >> call & 1u) != 0)
                    throw std::system_error(EAGAIN, std::generic_category(), "thread");
                return std::thread(std::move(body));
            };
            Streamed(input, {}, cOUT_BUFFER_SIZE, 4, 100, start).ExpectSameAs(expected);
            EXPECT_GE(calls, 1u);
        }
    }
}

// The progress never goes back, ends with the totals, and comes no more
// often than the throttle lets it.
TEST(ConversionPipeline, ProgressNeverGoesBackAndEndsWithTheTotals) {
    using namespace std::chrono_literals;
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 3000; ++i)
        faces.push_back(Facet(1.0f, static_cast<float>(i)));
    std::string text = "solid s\n";
    for (int i = 0; i < 300; ++i)
        text += TextFacet("0 0 1", std::to_string(i) + " 0 0");
    text += "endsolid s\n";
    struct TRun {
        std::vector<TProgress> calls;
        int clockReads = 0;
        std::int64_t triangles = 0;
    };
    // step: how far the clock moves each time it is read.
    const auto run = [](const std::string& bytes, unsigned threads,
                        std::chrono::milliseconds step) {
        TRun result;
        TFakeDisk disk;
        TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
        test::TChunkStream stream(bytes, 1000);
        const detail::TClock clock = [&result, step] {
            return std::chrono::steady_clock::time_point{} + step * ++result.clockReads;
        };
        result.triangles =
            detail::StreamConversion(stream, writer.Formatter(), writer.Blocks(), threads, {},
                                     [&](const TProgress& now) { result.calls.push_back(now); },
                                     {100, {}, clock})
                .triangleCount;
        return result;
    };
    for (const std::string& bytes : {StlBytes(faces), text}) {
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const TRun moving = run(bytes, threads, 100ms);
            ASSERT_FALSE(moving.calls.empty());
            for (std::size_t i = 1; i < moving.calls.size(); ++i) {
                EXPECT_LE(moving.calls[i - 1].bytesRead, moving.calls[i].bytesRead);
                EXPECT_LE(moving.calls[i - 1].facetsWritten, moving.calls[i].facetsWritten);
            }
            EXPECT_EQ(moving.calls.back().bytesRead, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(moving.calls.back().facetsWritten, moving.triangles);
            // Calls while the run goes on, but no more than one in every
            // 250 ms of the clock, besides the totals.
            EXPECT_GE(moving.calls.size(), 3u);
            EXPECT_LE(moving.calls.size() - 1,
                      static_cast<std::size_t>(moving.clockReads * 100ms / cPROGRESS_INTERVAL));
            // A clock that stands still lets only the totals through.
            const TRun still = run(bytes, threads, 0ms);
            ASSERT_EQ(still.calls.size(), 1u);
            EXPECT_EQ(still.calls[0].facetsWritten, still.triangles);
        }
    }
    // A whole run from a file: the totals are the file's size and triangles,
    // and a callback that throws ends the run with its exception.
    test::TTempDir dir;
    test::WriteWholeFile(dir.Path() / "in.stl", text);
    for (const unsigned threads : {1u, 3u}) {
        TRunOptions options;
        options.threads = threads;
        std::optional<TProgress> last;
        options.progress = [&](const TProgress& now) { last = now; };
        const TRunReport report = RunConversion(dir.Name("in.stl"), dir.Name("out.raw"), options);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->bytesRead, static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(last->facetsWritten, report.triangleCount);
        // The first call, on the way, throws: nothing is called after it.
        test::TChunkStream stream(StlBytes(faces), 1000);
        TFakeDisk disk;
        TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
        int calls = 0;
        int clockReads = 0;
        EXPECT_THROW((void)detail::StreamConversion(
                         stream, writer.Formatter(), writer.Blocks(), threads, {},
                         [&calls](const TProgress&) {
                             ++calls;
                             throw std::runtime_error("enough");
                         },
                         {100,
                          {},
                          [&clockReads] {
                              return std::chrono::steady_clock::time_point{} + ++clockReads * 1h;
                          }}),
                     std::runtime_error);
        EXPECT_EQ(calls, 1);
    }
}

// A stream that raises the cancel flag once reading has passed an offset.
class TCancellingStream final : public platform::TStream {
public:
    TCancellingStream(std::string bytes, std::size_t cancelAt, std::atomic<bool>& flag)
        : inner(std::move(bytes), 4096), at(cancelAt), cancel(flag) {}
    platform::TResult<std::size_t> Read(void* buffer, std::size_t size) override {
        auto got = inner.Read(buffer, size);
        if (got)
            bytesRead += *got;
        if (bytesRead >= at)
            cancel = true;
        return got;
    }
    // What reading took from the stream; a seek past the rest reads nothing.
    std::size_t bytesRead = 0;
    std::int64_t Position() const override { return inner.Position(); }
    bool Seek(std::int64_t position) override { return inner.Seek(position); }
    bool CanSeek() const override { return inner.CanSeek(); }
    std::int64_t Size() const override { return inner.Size(); }
    std::u16string_view Name() const override { return inner.Name(); }

private:
    test::TChunkStream inner;
    const std::size_t at;
    std::atomic<bool>& cancel;
};

TEST(ConversionPipeline, CancelStopsReadingSoonAndRaisesInsteadOfTheReport) {
    std::vector<TSTLFace> faces;
    for (int i = 0; i < 100000; ++i)
        faces.push_back(Facet(1.0f, static_cast<float>(i)));
    std::string text = "solid s\n";
    for (int i = 0; i < 20000; ++i)
        text += TextFacet("0 0 1", std::to_string(i) + " 0 0");
    text += "endsolid s\n";
    // A damaged facet past the cancel: the cancel still wins.
    std::string damaged = text;
    damaged.insert(damaged.size() / 2, "facet normal NAN 0 0\n");
    for (const std::string& bytes : {StlBytes(faces), text, damaged}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(bytes.size()));
            std::atomic<bool> cancel = false;
            TCancellingStream stream(bytes, bytes.size() / 4, cancel);
            TFakeDisk disk;
            TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
            EXPECT_THROW((void)StreamConversion(stream, writer, threads, {}, {}, &cancel),
                         TRunCancelled);
            // Reading ended within a few batches of the cancel, far from the end.
            EXPECT_LT(stream.bytesRead, bytes.size() / 2);
        }
    }
    // Not cancelled: the flag costs nothing to the outcome.
    std::atomic<bool> never = false;
    test::TChunkStream stream(StlBytes(faces), 4096);
    TFakeDisk disk;
    TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
    EXPECT_EQ(StreamConversion(stream, writer, 4, {}, {}, &never).triangleCount, 100000);
}

// Workers that finish in any order: the writer still takes the batches in
// the order they were filled, each worked on once, and the reader never
// gets more than a ring ahead of the writer.
TEST(BatchRing, HandsBatchesOnInReadingOrderWithinTheRing) {
    struct TEntry {
        int sequence = -1;
        int worked = 0;
    };
    constexpr int cBATCHES = 500;
    for (const std::size_t slots : {1, 3, 7}) {
        SCOPED_TRACE(std::to_string(slots) + " slots");
        TBatchRing<TEntry> ring(slots);
        std::atomic<int> released = 0;
        std::atomic<int> tooFarAhead = 0;
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int sequence = 0; sequence < cBATCHES; ++sequence) {
                TEntry* entry = ring.Acquire();
                ASSERT_NE(entry, nullptr);
                if (sequence - released.load() >= static_cast<int>(slots))
                    ++tooFarAhead;
                *entry = {sequence, 0};
                ring.Publish();
            }
            ring.Acquire(); // one taken and never published
            ring.EndPublishing();
        });
        for (int worker = 0; worker < 3; ++worker) {
            threads.emplace_back([&ring, worker] {
                std::mt19937 random(static_cast<std::uint32_t>(worker));
                while (const auto slot = ring.Claim()) {
                    ++ring[*slot].worked;
                    if (random() % 4 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
                    ring.Complete(*slot);
                }
            });
        }
        int expected = 0;
        while (const TEntry* entry = ring.TakeNext()) {
            EXPECT_EQ(entry->sequence, expected++);
            EXPECT_EQ(entry->worked, 1);
            ++released; // before the slot is free: the reader may not see it late
            ring.Release();
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(expected, cBATCHES);
        EXPECT_EQ(tooFarAhead.load(), 0);
    }
}

// Cancelling ends the reader's, a worker's and the writer's waits, and
// gives them nothing from then on.
TEST(BatchRing, CancelEndsEveryWait) {
    TBatchRing<int> ring(2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(ring.Acquire(), nullptr);
        ring.Publish();
    }
    ASSERT_TRUE(ring.Claim());
    ASSERT_TRUE(ring.Claim());
    // Now the reader waits for a free slot, a worker for a published one and
    // the writer for one worked on.
    std::atomic<int> ended = 0;
    std::thread reader([&] {
        EXPECT_EQ(ring.Acquire(), nullptr);
        ++ended;
    });
    std::thread worker([&] {
        EXPECT_FALSE(ring.Claim());
        ++ended;
    });
    std::thread writer([&] {
        EXPECT_EQ(ring.TakeNext(), nullptr);
        ++ended;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended.load(), 0);
    ring.Cancel();
    reader.join();
    worker.join();
    writer.join();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_TRUE(ring.Cancelled());
    ring.Complete(0);
    EXPECT_EQ(ring.TakeNext(), nullptr);
}

TEST(ConversionPipeline, ThreadCountComesFromTheEnvironmentWithinLimits) {
    struct Case {
        const char* value;
        unsigned threads; // 0: the processors available
    };
    const Case cases[] = {{"1", 1},   {"8", 8},  {"64", 64}, {"0", 0}, {"65", 0},
                          {"two", 0}, {"3x", 0}, {"", 0},    {"-1", 0}};
    const unsigned available = [] {
        test::SetEnvironmentValue("TRIMELD_THREADS", nullptr);
        return ConversionThreads();
    }();
    EXPECT_GE(available, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        test::SetEnvironmentValue("TRIMELD_THREADS", c.value);
        EXPECT_EQ(ConversionThreads(), c.threads == 0 ? available : c.threads);
    }
    test::SetEnvironmentValue("TRIMELD_THREADS", nullptr);
}

} // namespace
} // namespace trimeld
