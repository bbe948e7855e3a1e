#pragma once

#include "platform/Files.h"
#include "raw/BlockWriter.h"
#include "raw/LineFormatter.h"
#include "stl/StlFormat.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

// The conversion run's reading and writing, streamed: facets go from the STL
// stream to the RAW file as they are read, without a triangle list, and
// orientation and number text run on several threads.
namespace trimeld {

class TRawWriter;

/// The most threads a run uses to orient and format.
inline constexpr unsigned cMAX_THREADS = 64;

/// How many threads a run orients and formats with: TRIMELD_THREADS when it
/// holds a whole number from 1 to 64, otherwise the processors the process
/// may run on. 1 means no thread beside the caller's.
[[nodiscard]] unsigned ConversionThreads() noexcept;

/// What a streamed conversion read and wrote.
struct TStreamReport {
    std::int64_t triangleCount = 0;
    TStlKind kind = TStlKind::None;
    TReadStop stop;
    TReadFacts facts;
};

/// How far a run has come.
struct TProgress {
    std::int64_t bytesRead = 0;     ///< of the STL stream, from where the run started
    std::int64_t facetsWritten = 0; ///< triangles handed to the RAW file
};

/// Told how far a run has come; see StreamConversion.
using TProgressCallback = std::function<void(const TProgress&)>;

/// Raised by a run that was cancelled (see StreamConversion).
class TRunCancelled final : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override;
};

/// How often a run tells its progress at most.
inline constexpr std::chrono::milliseconds cPROGRESS_INTERVAL{250};

/// Reads the STL stream from its position and writes every triangle, as
/// formatter makes its line, to blocks in reading order, with exactly the
/// outcome of reading the whole stream into a TTrimeldConverter first and
/// then handing each triangle of its list to a TRawWriter's Add: the same
/// bytes and blocks, the same triangles before the place where reading
/// stopped, the same report of that place. Failures are those of that order
/// too: a failed read (TIoError) or std::bad_alloc while reading is raised
/// even when a write failed first (reading came first), except for binary
/// STL whose reading had already stopped on damaged content before it;
/// otherwise a failed write raises its TIoError, with the bytes written
/// before it on the file. Any failure is raised once, on the caller's
/// thread, after every thread has ended. threads: see ConversionThreads;
/// with 1 everything runs on the caller's thread, and when the system gives
/// no thread the run goes on there too. Memory stays within a fixed window
/// of batches of facets, whatever the size of the stream. options: as the
/// converter's ReadOptions; the facts count the facets reversed for want of
/// a direction among those written. Worker threads read formatter while the
/// run lasts. progress, when given, is called on the caller's thread as
/// triangles are written, at most once every cPROGRESS_INTERVAL, and once
/// more with the totals when the run succeeds (the bytes up to where reading
/// left the stream: a file's size when it was read from its start to its
/// end); its figures never decrease. An exception from it ends the run and
/// is raised as it is. cancel, when given, may be set from any thread: the
/// run then stops reading at the next facet and writing at the next batch,
/// and raises TRunCancelled in place of its report or of any failure met
/// meanwhile; what reached the blocks by then is for the caller to discard.
[[nodiscard]] TStreamReport StreamConversion(platform::TStream& aStream,
                                             const TLineFormatter& formatter, TBlockWriter& blocks,
                                             unsigned threads, const TReadOptions& options = {},
                                             const TProgressCallback& progress = {},
                                             const std::atomic<bool>* cancel = nullptr);
/// The same with a RAW writer's formatter and blocks.
[[nodiscard]] TStreamReport StreamConversion(platform::TStream& aStream, TRawWriter& writer,
                                             unsigned threads, const TReadOptions& options = {},
                                             const TProgressCallback& progress = {},
                                             const std::atomic<bool>* cancel = nullptr);

namespace detail {

/// Facets in one batch of a run: large enough that handing batches between
/// threads costs little next to their work, small enough that the ring
/// stays small.
inline constexpr std::size_t cBATCH_FACETS = 8192;

/// How a run starts a thread. Like std::thread, it throws std::system_error
/// when the system has no thread to give (a process limit reached); the run
/// then goes on with the threads it has, or on the caller's thread alone.
using TThreadStarter = std::function<std::thread(std::function<void()>)>;
/// The time the progress is throttled on.
using TClock = std::function<std::chrono::steady_clock::time_point()>;

/// What tests change in a run: small batches cross many batch boundaries, a
/// starter that fails on cue stands for a system without threads, a clock
/// of their own makes the throttle's outcome certain.
struct TRunSeams {
    std::size_t batchFacets = cBATCH_FACETS;
    TThreadStarter startThread; ///< empty: std::thread
    TClock clock;               ///< empty: std::chrono::steady_clock
};

/// StreamConversion with the seams.
[[nodiscard]] TStreamReport
StreamConversion(platform::TStream& aStream, const TLineFormatter& formatter, TBlockWriter& blocks,
                 unsigned threads, const TReadOptions& options, const TProgressCallback& progress,
                 const TRunSeams& seams, const std::atomic<bool>* cancel = nullptr);
/// StreamConversion on a RAW writer with batches of batchFacets facets.
[[nodiscard]] TStreamReport StreamConversion(platform::TStream& aStream, TRawWriter& writer,
                                             unsigned threads, std::size_t batchFacets,
                                             const TReadOptions& options = {});
/// The same with its threads started by start.
[[nodiscard]] TStreamReport StreamConversion(platform::TStream& aStream, TRawWriter& writer,
                                             unsigned threads, std::size_t batchFacets,
                                             const TReadOptions& options,
                                             const TThreadStarter& start);
} // namespace detail

} // namespace trimeld
