/*
 * Runs one conversion on its own thread and keeps its report or failure for Result. The run's
 * options get this object's cancel flag, and a progress wrapper that records bytes read before
 * calling any caller callback.
 */
#include "convert/BackgroundRun.h"

#include <utility>

namespace trimeld {

TBackgroundRun::TBackgroundRun(std::u16string stlName, std::u16string rawName, TRunOptions options,
                               std::function<void()> whenDone) {
    options.cancel = &cancel;
    options.progress = [this, tell = std::move(options.progress)](const TProgress& now) {
        bytesRead.store(now.bytesRead);
        if (tell)
            tell(now);
    };
    thread = std::thread([this, stl = std::move(stlName), raw = std::move(rawName),
                          runOptions = std::move(options), wake = std::move(whenDone)] {
        try {
            report = RunConversion(stl, raw, runOptions);
        } catch (...) {
            failure = std::current_exception();
        }
        // Set only after report or failure is stored, so once Done is true, Result's join returns
        // at once.
        done.store(true);
        if (wake)
            wake();
    });
}

TBackgroundRun::~TBackgroundRun() {
    if (thread.joinable()) {
        Cancel();
        thread.join();
    }
}

TRunReport TBackgroundRun::Result() {
    if (thread.joinable())
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    return report;
}

} // namespace trimeld
