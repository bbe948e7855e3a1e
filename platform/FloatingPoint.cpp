#include "platform/FloatingPoint.h"

#include <xmmintrin.h>

// The same on every system: the x87 and SSE units of an x86-64 processor.
namespace trimeld::platform {
namespace {

// x87 control word: precision control (bits 8-9, 11 = 64 bits) and
// rounding control (bits 10-11, 00 = to nearest).
constexpr std::uint16_t cX87_MODES = 0x0F00;
constexpr std::uint16_t cX87_WANTED = 0x0300;
// MXCSR: rounding control (bits 13-14, 00 = to nearest), flush to zero (bit
// 15) and denormals are zero (bit 6).
constexpr std::uint32_t cSSE_MODES = 0xE040;

} // namespace

std::uint16_t X87ControlWord() noexcept {
    std::uint16_t control;
    asm volatile("fnstcw %0" : "=m"(control)::"memory");
    return control;
}

void SetX87ControlWord(std::uint16_t control) noexcept {
    asm volatile("fldcw %0" ::"m"(control) : "memory");
}

TPrecisionGuard::TPrecisionGuard() noexcept
    : savedControl(X87ControlWord()), savedSse(_mm_getcsr()) {
    if ((savedControl & cX87_MODES) != cX87_WANTED)
        SetX87ControlWord(static_cast<std::uint16_t>((savedControl & ~cX87_MODES) | cX87_WANTED));
    if ((savedSse & cSSE_MODES) != 0)
        _mm_setcsr(savedSse & ~cSSE_MODES);
}

TPrecisionGuard::~TPrecisionGuard() {
    if (X87ControlWord() != savedControl)
        SetX87ControlWord(savedControl);
    // Only the modes go back: flags raised meanwhile stay raised, as after
    // any arithmetic.
    const std::uint32_t now = _mm_getcsr();
    if ((now & cSSE_MODES) != (savedSse & cSSE_MODES))
        _mm_setcsr((now & ~cSSE_MODES) | (savedSse & cSSE_MODES));
}

} // namespace trimeld::platform
