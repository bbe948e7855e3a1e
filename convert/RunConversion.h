#pragma once

#include "convert/ConversionPipeline.h"
#include "platform/Files.h"
#include "raw/RawWriter.h"
#include "stl/StlFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One conversion run from an STL file to a RAW file, as both front ends
// start it.
namespace trimeld {

/// How a run opens its STL file: a stream, or a raised failure.
using TInputOpener = std::function<std::unique_ptr<platform::TStream>(const std::u16string& name)>;

struct TRunOptions {
    std::size_t blockSize = cOUT_BUFFER_SIZE;
    platform::TOutputOpener opener = platform::CreateOutputFile;
    unsigned threads = ConversionThreads(); ///< see ConversionThreads
    TReadOptions reading;                   ///< the window always keeps the defaults
    TProgressCallback progress;             ///< see StreamConversion; empty: none
    /// Set from any thread to cancel the run (see StreamConversion); null: none.
    const std::atomic<bool>* cancel = nullptr;
    /// Empty: the file (TFileStream::Open), or standard input for an empty
    /// name. Tests substitute a slow or failing stream.
    TInputOpener inputOpener;
};

/// What a finished run read and wrote.
struct TRunReport {
    std::int32_t triangleCount = 0;
    TStlKind kind = TStlKind::None;
    TReadStop stop; ///< where reading stopped before the end of the data, if it did
    TReadFacts facts;
};

/// One conversion run: creates the RAW file, reads the STL file and writes
/// each triangle as it is read (see StreamConversion: the outcome is that of
/// reading the whole file first), closes the RAW file. Throws TIoError when the RAW file
/// could not be created (code 103, before the STL file is read), when a
/// write fails, when the last write at closing failed, or when the system
/// refuses a read of the STL file; TFileOpenError when the STL file cannot
/// be opened; std::bad_alloc when memory runs out. What reached the RAW file
/// stays, unless options.opener gives files that replace an older one only
/// when the run succeeds (CreateReplacingFile). An empty RAW name writes to
/// standard output; an empty STL name reads standard input from where it
/// stands (TFileStream::OpenStandardInput). A cancelled run raises
/// TRunCancelled and discards the RAW file as a failed one, also when the
/// cancel came after the last triangle but before the file was closed.
TRunReport RunConversion(const std::u16string& stlName, const std::u16string& rawName,
                         const TRunOptions& options = {});

} // namespace trimeld
