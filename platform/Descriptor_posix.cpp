/*
 * Closes a POSIX descriptor once: it is released before the call and EINTR counts as success, so
 * close is never retried.
 */
#include "platform/Descriptor.h"

#include <cerrno>

#include <unistd.h>

namespace trimeld::platform {

TStatus TDescriptor::Close(int (*closeFile)(int fd)) noexcept {
    if (fd < 0)
        return {};
    const int descriptor = Release();
    if ((closeFile != nullptr ? closeFile : ::close)(descriptor) == 0 || errno == EINTR)
        return {};
    return Failed(errno);
}

} // namespace trimeld::platform
