#pragma once

#include "convert/RunConversion.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

// A conversion run on a thread of its own, so that a window stays alive,
// repaints and can cancel while a large file is converted.
namespace trimeld {

class TBackgroundRun {
public:
    /// Starts RunConversion(stlName, rawName, options) on a new thread.
    /// whenDone is called on that thread as its last step, once the outcome
    /// is kept; a window uses it to wake its own thread. options.cancel and
    /// options.progress are the run's own (progress still reaches a
    /// callback given in options, on the run's thread). Throws
    /// std::system_error when the system gives no thread.
    TBackgroundRun(std::u16string stlName, std::u16string rawName, TRunOptions options,
                   std::function<void()> whenDone);
    /// Cancels a run still under way and waits for its thread.
    ~TBackgroundRun();
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;

    /// Asks the run to stop; it ends soon after with TRunCancelled.
    void Cancel() noexcept { cancel.store(true); }
    /// Whether the run has ended; Result then returns at once.
    [[nodiscard]] bool Done() const noexcept { return done.load(); }
    /// The STL bytes the run has consumed so far.
    [[nodiscard]] std::int64_t BytesRead() const noexcept { return bytesRead.load(); }
    /// Waits for the end of the run and returns its report, or raises its
    /// failure (TRunCancelled for a cancelled run). Called once.
    TRunReport Result();

private:
    std::atomic<bool> cancel = false;
    std::atomic<bool> done = false;
    std::atomic<std::int64_t> bytesRead = 0;
    TRunReport report;
    std::exception_ptr failure;
    std::thread thread; // last: started once everything it uses is there
};

} // namespace trimeld
