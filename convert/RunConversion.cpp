#include "convert/RunConversion.h"

#include <memory>
#include <utility>

namespace trimeld {

TRunReport RunConversion(const std::u16string& stlName, const std::u16string& rawName,
                         const TRunOptions& options) {
    // Declared in this order so that a failure releases the writer first
    // (closing its file), then the STL file.
    std::unique_ptr<platform::TStream> stlFile;
    std::unique_ptr<TRawWriter> rawWriter;

    rawWriter = std::make_unique<TRawWriter>(rawName, options.blockSize, options.opener);
    // A RAW file that could not be created must not end in the success
    // message, even when the STL file yields no triangle.
    if (rawWriter->Status() == RW_IO_ERROR)
        throw rawWriter->NotOpenFailure();

    TStreamReport streamed;
    try {
        if (options.inputOpener) {
            stlFile = options.inputOpener(stlName);
        } else {
            auto opened = stlName.empty() ? platform::TFileStream::OpenStandardInput()
                                          : platform::TFileStream::Open(stlName);
            if (!opened)
                throw TFileOpenError(stlName, opened.Error());
            stlFile = std::move(*opened);
        }
        streamed = StreamConversion(*stlFile, *rawWriter, options.threads, options.reading,
                                    options.progress, options.cancel);
        if (options.cancel != nullptr && options.cancel->load())
            throw TRunCancelled();
    } catch (...) {
        // A failed run replaces no older RAW file (where the file allows that).
        rawWriter->Discard();
        throw;
    }

    rawWriter->Close();
    // Closing never raises; a lost last block is reported here instead.
    if (rawWriter->LastCloseError() != 0)
        throw rawWriter->CloseFailure();

    return {static_cast<std::int32_t>(streamed.triangleCount), streamed.kind, streamed.stop,
            streamed.facts};
}

} // namespace trimeld
