#include "platform/Descriptor.h"

#include <cstdint>

#include <windows.h>

namespace trimeld::platform {

// The descriptor is a handle's value (see Files_win32.cpp). A hook given
// for closing reports a failure as -1 with the code in GetLastError.
TStatus TDescriptor::Close(int (*closeFile)(int fd)) noexcept {
    if (fd < 0)
        return {};
    const int handle = Release();
    const bool closed =
        closeFile != nullptr
            ? closeFile(handle) == 0
            : ::CloseHandle(reinterpret_cast<HANDLE>(std::intptr_t{handle})) != FALSE;
    if (closed)
        return {};
    const DWORD error = ::GetLastError();
    return Failed(error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE);
}

} // namespace trimeld::platform
