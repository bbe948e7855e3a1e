#pragma once

#include "platform/Result.h"

#include <string_view>

// The program's own messages on its standard streams.
namespace trimeld::platform {

/// Writes UTF-8 text to standard error, whole. A Windows console receives
/// it as UTF-16 (WriteConsoleW), so that every character shows whatever
/// the console's code page; a file, a pipe and every POSIX terminal receive
/// the bytes as they are. Returns the failure of the write.
TStatus WriteStandardError(std::string_view text);

/// The same for standard output.
TStatus WriteStandardOutput(std::string_view text);

} // namespace trimeld::platform
