// The precision guard on threads that Windows starts itself, which begin
// with the x87 unit at 53-bit precision.
#include "platform/FloatingPoint.h"

#include "FakeDisk.h"
#include "TestSupport.h"
#include "convert/ConversionPipeline.h"
#include "raw/RawWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <windows.h>

namespace trimeld {
namespace {

constexpr std::uint16_t cPRECISION_AND_ROUNDING = 0x0F00;
constexpr std::uint16_t cFULL_PRECISION_TO_NEAREST = 0x0300;

// Runs work on a thread that CreateThread starts, as a thread pool, a
// shell extension or a host program would, and waits for it.
void OnWindowsThread(std::function<void()> work) {
    const HANDLE thread = ::CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            (*static_cast<std::function<void()>*>(parameter))();
            return 0;
        },
        &work, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

// Whether 1 + 2^-60 is told from 1: only with a 64-bit significand.
bool SumIsExact() {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-60L;
    const long double sum = one + tiny;
    return sum != 1.0L;
}

TEST(PrecisionGuard, ThreadsOfWindowsComputeInFullPrecisionWithinIt) {
    std::uint16_t before = 0, inside = 0, after = 0;
    bool exactOutside = true, exactInside = false;
    OnWindowsThread([&] {
        before = platform::X87ControlWord();
        exactOutside = SumIsExact();
        {
            const platform::TPrecisionGuard guard;
            inside = platform::X87ControlWord();
            exactInside = SumIsExact();
        }
        after = platform::X87ControlWord();
    });
    // What the guard is for: such a thread starts at 53 bits.
    EXPECT_EQ(before & cPRECISION_AND_ROUNDING, 0x0200);
    EXPECT_FALSE(exactOutside);
    EXPECT_EQ(inside & cPRECISION_AND_ROUNDING, cFULL_PRECISION_TO_NEAREST);
    EXPECT_EQ(inside & 0x3F, before & 0x3F); // the exception masks are kept
    EXPECT_TRUE(exactInside);
    EXPECT_EQ(after, before);
}

TEST(PrecisionGuard, KeepsRoundingToNearestAndPutsAChangedWordBack) {
    const std::uint16_t original = platform::X87ControlWord();
    // Rounding towards zero at 24 bits.
    const std::uint16_t odd = static_cast<std::uint16_t>((original & ~0x0F00) | 0x0C00);
    platform::SetX87ControlWord(odd);
    {
        const platform::TPrecisionGuard guard;
        EXPECT_EQ(platform::X87ControlWord() & cPRECISION_AND_ROUNDING, cFULL_PRECISION_TO_NEAREST);
        EXPECT_EQ(platform::X87ControlWord() & 0x3F, odd & 0x3F);
    }
    EXPECT_EQ(platform::X87ControlWord(), odd);
    platform::SetX87ControlWord(original);
}

// A stream that notes the x87 modes of every thread that reads it.
class TModeStream final : public platform::TStream {
public:
    explicit TModeStream(std::string bytes) : inner(std::move(bytes)) {}
    platform::TResult<std::size_t> Read(void* buffer, std::size_t size) override {
        {
            const std::lock_guard lock(mutex);
            modes.insert(platform::X87ControlWord() & cPRECISION_AND_ROUNDING);
        }
        return inner.Read(buffer, std::min<std::size_t>(size, 4096));
    }
    std::int64_t Position() const override { return inner.Position(); }
    bool Seek(std::int64_t position) override { return inner.Seek(position); }
    bool CanSeek() const override { return true; }
    std::int64_t Size() const override { return inner.Size(); }
    std::set<std::uint16_t> Modes() const { return modes; }

private:
    platform::TMemoryStream inner;
    mutable std::mutex mutex;
    std::set<std::uint16_t> modes;
};

std::string TextStl(int facets) {
    std::string text = "solid t\n";
    for (int i = 0; i < facets; ++i) {
        const std::string x = std::to_string(i) + ".1";
        text += "facet normal 0 0 1\nouter loop\nvertex " + x + " 0.3 0.7\nvertex " + x +
                "9 0.3 0.7\nvertex " + x + " 1.3 0.7\nendloop\nendfacet\n";
    }
    return text + "endsolid t\n";
}

TEST(PrecisionGuard, ARunComputesInFullPrecisionOnWhateverThreadsItIsGiven) {
    const std::string text = TextStl(3000);
    const auto run = [&](unsigned threads, const detail::TThreadStarter& start) {
        test::TFakeDisk disk;
        TModeStream stream(text);
        {
            TRawWriter writer(u"x.raw", 65536, disk.Opener());
            (void)detail::StreamConversion(stream, writer, threads, 100, {}, start);
        }
        EXPECT_EQ(stream.Modes(), std::set<std::uint16_t>{cFULL_PRECISION_TO_NEAREST});
        return disk.Content();
    };
    // std::thread's body runs on a thread that Windows starts.
    const detail::TThreadStarter windowsThreads = [](std::function<void()> body) {
        return std::thread([body = std::move(body)] { OnWindowsThread(body); });
    };
    std::string alone, threaded;
    OnWindowsThread([&] {
        alone = run(1, {});
        threaded = run(4, windowsThreads);
    });
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(threaded, alone);
    EXPECT_EQ(run(4, {}), alone);
}

} // namespace
} // namespace trimeld
