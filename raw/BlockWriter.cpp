#include "raw/BlockWriter.h"

#include <algorithm>
#include <cstring>

namespace trimeld {
namespace {

// The name up to its first NUL, as the system would see it.
std::u16string CutAtNul(const std::u16string& name) {
    return name.substr(0, name.find(u'\0'));
}

} // namespace

TBlockWriter::TBlockWriter(std::size_t blockSize, platform::TOutputOpener fileOpener)
    : opener(std::move(fileOpener)), outBuffer(std::max<std::size_t>(blockSize, 1)) {}

TBlockWriter::~TBlockWriter() {
    Close();
}

bool TBlockWriter::Open(const std::u16string& strFileName) {
    std::u16string name = CutAtNul(strFileName);
    if (name.size() > cMAX_FILE_NAME)
        throw TIoError::InvalidName(name);
    outCount = 0;
    fileName = std::move(name);
    auto created = opener(fileName);
    createError = created.Error();
    if (!created)
        return false;
    file = std::move(*created);
    charDevice = file->IsCharDevice();
    return true;
}

void TBlockWriter::Close() noexcept {
    if (!file)
        return;
    int error = 0;
    if (outCount > 0)
        error = file->Write(outBuffer.data(), outCount).Error();
    outCount = 0;
    if (error != 0)
        file->Discard(); // an incomplete file replaces nothing
    // A failed close can lose data that the system had accepted, too.
    const int closeError = file->Close().Error();
    lastCloseError = error != 0 ? error : closeError;
    lastCloseOperation = error != 0 ? TOperation::Write : TOperation::Close;
    file.reset();
}

void TBlockWriter::Discard() noexcept {
    if (file)
        file->Discard();
    Close();
}

TIoError TBlockWriter::CloseFailure() const {
    return TIoError::System(lastCloseOperation, fileName, lastCloseError);
}

TIoError TBlockWriter::NotOpenFailure() const {
    if (createError != 0)
        return TIoError::NotOpen({fileName, TOperation::Create, createError});
    return TIoError::NotOpen(
        {fileName, TOperation::Write, platform::ErrorCode(platform::TCommonError::NotOpen)});
}

void TBlockWriter::WriteBlock(const char* bytes, std::size_t size) {
    if (const int error = file->Write(bytes, size).Error())
        throw TIoError::System(TOperation::Write, fileName, error);
}

// Every time the buffer is exactly full its whole block goes to the file in
// one write.
void TBlockWriter::Write(std::string_view piece) {
    if (!file)
        throw NotOpenFailure();
    const char* bytes = piece.data();
    std::size_t size = piece.size();
    const std::size_t blockSize = outBuffer.size();
    while (size > 0) {
        if (outCount == 0 && size >= blockSize) {
            // A whole block of the piece goes out as it stands: the file
            // receives the same block as through the buffer, without the copy.
            WriteBlock(bytes, blockSize);
            bytes += blockSize;
            size -= blockSize;
            continue;
        }
        const std::size_t room = std::min(size, blockSize - outCount);
        std::memcpy(outBuffer.data() + outCount, bytes, room);
        outCount += room;
        bytes += room;
        size -= room;
        if (outCount == blockSize) {
            // On failure the block is lost and the rest of the piece dropped.
            outCount = 0;
            WriteBlock(outBuffer.data(), blockSize);
        }
    }
    if (charDevice && outCount > 0) {
        const std::size_t pending = outCount;
        outCount = 0;
        WriteBlock(outBuffer.data(), pending);
    }
}

void TBlockWriter::WriteLines(std::string_view lines, std::string_view lineEnd) {
    if (lines.empty())
        return;
    if (!charDevice || lineEnd.empty()) {
        // Blocks fill the same whatever the pieces are, and a failure drops
        // the rest of its piece, so one piece for all the lines leaves the
        // file as a piece for each would. (Without a line end there is only
        // one piece to tell.)
        Write(lines);
        return;
    }
    // A device gets every piece at once: each line's text, then its end.
    while (!lines.empty()) {
        const std::size_t end = lines.find(lineEnd);
        const std::size_t textSize = end == std::string_view::npos ? lines.size() : end;
        Write(lines.substr(0, textSize));
        lines.remove_prefix(textSize);
        if (lines.empty())
            break;
        Write(lines.substr(0, lineEnd.size()));
        lines.remove_prefix(lineEnd.size());
    }
}

} // namespace trimeld
