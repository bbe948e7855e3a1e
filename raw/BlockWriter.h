#pragma once

#include "base/Failures.h"
#include "platform/Files.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trimeld {

/// The writer's default block: the file receives whole blocks of this size.
inline constexpr std::size_t cOUT_BUFFER_SIZE = 128;

/// The longest RAW file name, in UTF-16 code units.
inline constexpr std::size_t cMAX_FILE_NAME = 259;

/// One output file written through a buffer: the file receives whole blocks
/// of the block size, and what is left at Close. A character device instead
/// receives every piece of text at once.
class TBlockWriter {
public:
    explicit TBlockWriter(std::size_t blockSize = cOUT_BUFFER_SIZE,
                          platform::TOutputOpener fileOpener = platform::CreateOutputFile);
    /// Closes the file as Close does; never throws.
    ~TBlockWriter();
    TBlockWriter(const TBlockWriter&) = delete;
    TBlockWriter& operator=(const TBlockWriter&) = delete;

    /// Creates the file, or empties an existing one; false when it cannot be
    /// created (NotOpenFailure then says why). Only the name up to its first
    /// NUL counts; throws TIoError (code 3), creating nothing, when that is
    /// longer than cMAX_FILE_NAME code units. For a writer whose file is not
    /// open.
    bool Open(const std::u16string& strFileName);
    /// Writes out the buffer and closes the file. Never throws; a failed last
    /// write is kept for LastCloseError(). A file that replaces an older one
    /// (CreateReplacingFile) takes its place here, unless a write failed.
    void Close() noexcept;
    /// Closes the file as Close does, but what was written takes the place of
    /// nothing: a file written in place keeps it, an older file that a new
    /// one was to replace stays as it was. For a run that failed.
    void Discard() noexcept;

    /// Appends one piece of text. Throws TIoError: code 103 when the file is
    /// not open, the errno value when a block write fails; the failed block
    /// and the rest of the piece are then lost, and later pieces go on.
    void Write(std::string_view piece);
    /// Writes lines that each end in lineEnd, as writing each line's text
    /// and then its line end as pieces of their own would: the same bytes,
    /// blocks and failures. lineEnd must not occur inside a line's text. An
    /// empty text writes nothing and raises nothing.
    void WriteLines(std::string_view lines, std::string_view lineEnd);

    /// Whether the file is open (created and not yet closed).
    [[nodiscard]] bool IsOpen() const noexcept { return file != nullptr; }
    /// The errno value of the last write, or of closing the file, at the
    /// last Close; 0 when both succeeded (or nothing was closed).
    [[nodiscard]] int LastCloseError() const noexcept { return lastCloseError; }
    /// That loss as the I/O failure a write would have raised.
    [[nodiscard]] TIoError CloseFailure() const;
    /// The I/O failure of code 103 that a write raises while the file is not
    /// open; its detail names the failed creation, when there was one.
    [[nodiscard]] TIoError NotOpenFailure() const;

private:
    void WriteBlock(const char* bytes, std::size_t size);

    std::u16string fileName;
    int createError = 0; // why the last creation failed, for failure reports
    platform::TOutputOpener opener;
    std::unique_ptr<platform::TOutputFile> file;
    std::vector<char> outBuffer;
    std::size_t outCount = 0;
    bool charDevice = false;
    int lastCloseError = 0;
    TOperation lastCloseOperation = TOperation::None;
};

} // namespace trimeld
