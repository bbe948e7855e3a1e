#pragma once

// Steps a program takes first, before it opens any file.
namespace trimeld::platform {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed
/// (read-only for 0, write-only for 1 and 2), so that no file the program
/// opens later gets one of them: a file opened as descriptor 2 would
/// receive everything written to standard error. Where /dev/null is
/// missing, the root folder holds the descriptor instead (reads and writes
/// on it fail). Must run before any other thread starts.
void OpenClosedStandardDescriptors() noexcept;

/// Ignores SIGXFSZ, so that a write beyond the file-size limit fails with
/// EFBIG ("File too large") instead of ending the process without a word.
void IgnoreFileSizeSignal() noexcept;

} // namespace trimeld::platform
