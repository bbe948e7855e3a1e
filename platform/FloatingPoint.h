#pragma once

#include <cstdint>

// The modes of the processor's floating-point units, which the coordinate
// arithmetic depends on.
namespace trimeld::platform {

/// For its lifetime, the calling thread computes as the coordinate
/// arithmetic needs: the x87 unit with 64-bit significands (long double is
/// its 80-bit format) and both it and SSE rounding to nearest, SSE without
/// flushing tiny values to zero. The exception masks stay as they were.
/// The destructor puts the thread's previous modes back.
///
/// A thread does not always start that way: Windows starts the threads it
/// creates itself (CreateThread, _beginthreadex, a thread pool) with 53-bit
/// x87 precision, the MinGW runtime corrects only the main thread and
/// std::thread's, and a DLL loaded into the process (a shell extension of
/// the open-file dialog, a printer driver) may change the modes of any
/// thread. So every run sets them, and every thread that computes.
class TPrecisionGuard {
public:
    TPrecisionGuard() noexcept;
    ~TPrecisionGuard();
    TPrecisionGuard(const TPrecisionGuard&) = delete;
    TPrecisionGuard& operator=(const TPrecisionGuard&) = delete;

private:
    std::uint16_t savedControl;
    std::uint32_t savedSse;
};

/// The calling thread's x87 control word (for tests).
[[nodiscard]] std::uint16_t X87ControlWord() noexcept;
/// Sets the calling thread's x87 control word (for tests).
void SetX87ControlWord(std::uint16_t control) noexcept;

} // namespace trimeld::platform
