#include "platform/Processors.h"

#include <bit>
#include <cstdlib>

#include <windows.h>

namespace trimeld::platform {

unsigned AvailableProcessors() noexcept {
    // The process's affinity mask covers its processor group (64 at most),
    // where its threads run unless they are moved; start /affinity and Task
    // Manager set it.
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1;
}

std::optional<std::string_view> EnvironmentValue(const char* name) noexcept {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string_view(value);
}

} // namespace trimeld::platform
