#include "platform/Startup.h"

namespace trimeld::platform {

// Files are written through handles, never through the C runtime's
// descriptors 0 to 2, so a standard handle the caller left closed cannot be
// taken by a RAW file: writing to it just fails.
void OpenClosedStandardDescriptors() noexcept {}

// Windows has no file-size signal: a write beyond a quota fails with
// ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL.
void IgnoreFileSizeSignal() noexcept {}

} // namespace trimeld::platform
