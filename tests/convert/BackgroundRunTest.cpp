// A run on its own thread, as a window starts it: the same outcome as a run
// on the caller's thread, a wake-up at its end, and a cancel that leaves the
// old RAW file as it was.
#include "convert/BackgroundRun.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

namespace trimeld {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::StlBytes;
using test::TTempDir;
using test::WriteWholeFile;

// A stream that waits a little before every read, so that a run lasts.
class TSlowStream final : public platform::TStream {
public:
    explicit TSlowStream(std::string bytes) : inner(std::move(bytes), 4096) {}
    platform::TResult<std::size_t> Read(void* buffer, std::size_t size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inner.Read(buffer, size);
    }
    std::int64_t Position() const override { return inner.Position(); }
    bool Seek(std::int64_t position) override { return inner.Seek(position); }
    bool CanSeek() const override { return true; }
    std::int64_t Size() const override { return inner.Size(); }
    std::u16string_view Name() const override { return inner.Name(); }

private:
    test::TChunkStream inner;
};

TRunOptions Replacing() {
    TRunOptions options;
    options.opener = [](std::u16string_view name) { return platform::CreateReplacingFile(name); };
    return options;
}

TEST(BackgroundRun, EndsAsARunOnTheCallersThreadAndWakesItsOwner) {
    TTempDir dir;
    const std::vector<TSTLFace> faces(3000, {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    WriteWholeFile(dir.Path() / "in.stl", StlBytes(faces));
    const TRunReport direct = RunConversion(dir.Name("in.stl"), dir.Name("direct.raw"));

    std::atomic<int> wakes = 0;
    TBackgroundRun run(dir.Name("in.stl"), dir.Name("out.raw"), Replacing(), [&] { ++wakes; });
    const TRunReport report = run.Result();
    EXPECT_TRUE(run.Done());
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(report.triangleCount, direct.triangleCount);
    EXPECT_EQ(run.BytesRead(), static_cast<std::int64_t>(fs::file_size(dir.Path() / "in.stl")));
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), ReadWholeFile(dir.Path() / "direct.raw"));

    // A failure comes back on the caller's thread, as it was raised.
    TBackgroundRun failing(dir.Name("missing.stl"), dir.Name("out.raw"), Replacing(), {});
    EXPECT_THROW((void)failing.Result(), TFileOpenError);
}

TEST(BackgroundRun, CancelAndEndOfLifeKeepTheOldRawFile) {
    TTempDir dir;
    const std::vector<TSTLFace> faces(100000, {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const std::string stl = StlBytes(faces);
    WriteWholeFile(dir.Path() / "out.raw", "old");
    TRunOptions options = Replacing();
    options.inputOpener = [&stl](const std::u16string&) {
        return std::make_unique<TSlowStream>(stl);
    };
    {
        TBackgroundRun run(u"slow.stl", dir.Name("out.raw"), options, {});
        while (run.BytesRead() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.Cancel();
        EXPECT_THROW((void)run.Result(), TRunCancelled);
        EXPECT_LT(run.BytesRead(), static_cast<std::int64_t>(stl.size()));
    }
    {
        // Dropped while under way: it is cancelled, and waited for.
        const TBackgroundRun run(u"slow.stl", dir.Name("out.raw"), options, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace trimeld
