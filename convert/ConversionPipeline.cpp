#include "convert/ConversionPipeline.h"

#include "convert/BatchRing.h"
#include "platform/FloatingPoint.h"
#include "platform/Processors.h"
#include "raw/RawWriter.h"
#include "stl/Orientation.h"
#include "stl/StlReader.h"
#include "stl/TextStlReader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// How a run flows. The reader reads facets off the stream into batches;
// workers decode a text facet's point lines, orient every facet and write
// its RAW line into the batch; the writer hands the batches' lines to the
// file in reading order. With threads, the reader has a thread of its own,
// the workers theirs, and the caller's thread writes; a ring of batches, a
// few per worker, bounds the memory, the reader waiting for a free batch.
// Alone, the caller's thread reads into one batch and works on and writes
// each as soon as it is full.
//
// Every batch says where, inside it, reading would have stopped: at the
// first point line that does not decode or facet that cannot be oriented. The
// writer meets the batches in reading order, so the first stop it meets is
// the one reading all before writing would have met; it writes the lines
// before it and nothing after, and stops the reader.
namespace trimeld {
namespace {

// A text facet takes four times the room of a binary one in a batch (its
// fields and their places), so text batches hold a quarter as many: the
// ring's memory is touched once and stays small.
constexpr std::size_t cTEXT_BATCH_SHARE = 4;
// Room reserved for the point lines of a text facet: four of ordinary length.
constexpr std::size_t cPOINT_LINES_ROOM = 4 * 48;
// Batches in the ring for every worker: one it works on, one waiting.
constexpr std::size_t cBATCHES_PER_WORKER = 2;

// One text point line, kept in the batch's bytes, or the point itself where
// the reader decoded it.
struct TTextPoint {
    std::uint32_t offset;
    std::uint32_t size;
    std::int64_t line;
    TPoint3D value;
    bool decoded;
    bool normal;
};

// Each on its own cache lines: the reader fills one batch while workers
// finish the ones beside it.
struct alignas(64) TBatch {
    // Filled by the reader.
    std::vector<TSTLFace> faces;        // binary facets; text facets once parsed
    std::vector<TTextPoint> points;     // text: four per facet, then those of a facet cut short
    std::vector<std::int64_t> endLines; // text: the ENDLOOP line of each facet
    std::string lineBytes;
    std::int64_t firstFacet = 1; // binary: the number of the first facet, from 1
    bool text = false;
    std::int64_t streamPosition = 0; // where the stream stood when the batch was handed on

    // Filled by a worker.
    std::size_t good = 0;      // facets before the first that stops reading
    std::int64_t reversed = 0; // of them, reversed for want of a direction
    bool stopped = false;
    TReadStop stop;
    std::exception_ptr failure;    // a failure of the system while working on it
    std::unique_ptr<char[]> lines; // room for a line of every facet
    std::size_t linesSize = 0;

    [[nodiscard]] std::size_t FacetCount() const noexcept {
        return text ? endLines.size() : faces.size();
    }
    [[nodiscard]] bool Empty() const noexcept { return faces.empty() && points.empty(); }
    // Storage stays for the next batch.
    void Clear() noexcept {
        faces.clear();
        points.clear();
        endLines.clear();
        lineBytes.clear();
        good = 0;
        reversed = 0;
        stopped = false;
        stop = {};
        failure = nullptr;
        linesSize = 0;
    }
};

bool CancelAsked(const std::atomic<bool>* cancel) noexcept {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// ---- The reader.

// Where the reader gets the batches it fills and hands them on.
class TBatchHandOver {
public:
    // The next batch to fill; null when nothing more is wanted.
    virtual TBatch* Acquire() = 0;
    // Hands the batch on; false when nothing more is wanted.
    virtual bool Publish(TBatch& batch) = 0;

protected:
    ~TBatchHandOver() = default;
};

// What reading found besides the facets.
struct TReadOutcome {
    TStlKind kind = TStlKind::None;
    TReadStop stop;
    TReadFacts facts;
    std::exception_ptr failure; // a failed read, or memory running out
};

// Receives the facets from the STL reader and fills batches with them, in
// reading order.
class TBatchReader final : public TFacetSink, public TTextFacetSink {
public:
    TBatchReader(platform::TStream& aStream, const TReadOptions& readOptions,
                 std::size_t facetsPerBatch, TBatchHandOver& handOver,
                 const std::atomic<bool>* cancelFlag)
        : stream(aStream), options(readOptions), batchFacets(facetsPerBatch),
          textBatchFacets(std::max<std::size_t>(facetsPerBatch / cTEXT_BATCH_SHARE, 1)),
          batches(handOver), cancel(cancelFlag) {}

    // Reads the stream up to where reading ends, and hands the last batch
    // on. A failure is kept in the outcome, not raised.
    void ReadAll() noexcept {
        try {
            // The kind is known before the first facet arrives: the receivers
            // are called only after the kind test.
            ReadStlStream(stream, *this, this, options, outcome.kind, outcome.stop, outcome.facts);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        // What arrived before a failure counts as well: a stop among it comes
        // before the failure.
        if (filling != nullptr && !filling->Empty()) {
            try {
                (void)HandOn();
            } catch (...) {
                if (!outcome.failure)
                    outcome.failure = std::current_exception();
            }
        }
    }

    [[nodiscard]] const TReadOutcome& Outcome() const noexcept { return outcome; }

    bool AddFacet(const TSTLFace& face) override {
        if (CancelAsked(cancel))
            return false;
        TBatch* const batch = Filling();
        if (batch == nullptr)
            return false;
        batch->faces.push_back(face);
        return batch->faces.size() < batchFacets || HandOn();
    }

    bool AddPointLine(std::string_view text, bool normal, std::int64_t line) override {
        TBatch* const batch = Filling();
        if (batch == nullptr)
            return false;
        TTextPoint point{};
        point.offset = static_cast<std::uint32_t>(batch->lineBytes.size());
        point.size = static_cast<std::uint32_t>(text.size());
        point.line = line;
        point.normal = normal;
        batch->lineBytes.append(text);
        batch->points.push_back(point);
        return true;
    }

    bool AddPoint(const TPoint3D& value, std::int64_t line) override {
        TBatch* const batch = Filling();
        if (batch == nullptr)
            return false;
        TTextPoint point{};
        point.line = line;
        point.value = value;
        point.decoded = true;
        batch->points.push_back(point);
        return true;
    }

    bool EndFacet(std::int64_t line) override {
        if (CancelAsked(cancel))
            return false;
        TBatch* const batch = Filling();
        if (batch == nullptr)
            return false;
        batch->endLines.push_back(line);
        return batch->endLines.size() < textBatchFacets || HandOn();
    }

private:
    // The batch being filled, acquired and made ready when there is none.
    TBatch* Filling() {
        if (filling != nullptr)
            return filling;
        filling = batches.Acquire();
        if (filling == nullptr)
            return nullptr;
        TBatch& batch = *filling;
        batch.Clear();
        batch.text = outcome.kind == TStlKind::Text;
        if (batch.text && batch.endLines.capacity() < textBatchFacets) {
            batch.endLines.reserve(textBatchFacets);
            batch.points.reserve(4 * textBatchFacets);
            batch.lineBytes.reserve(cPOINT_LINES_ROOM * textBatchFacets);
        }
        batch.firstFacet = facetsPassed + 1;
        return filling;
    }

    bool HandOn() {
        TBatch& batch = *filling;
        filling = nullptr;
        facetsPassed += static_cast<std::int64_t>(batch.FacetCount());
        batch.streamPosition = stream.Position();
        return batches.Publish(batch);
    }

    platform::TStream& stream;
    const TReadOptions options;
    const std::size_t batchFacets;
    const std::size_t textBatchFacets;
    TBatchHandOver& batches;
    const std::atomic<bool>* const cancel; // null: the run cannot be cancelled
    TBatch* filling = nullptr;
    std::int64_t facetsPassed = 0;
    TReadOutcome outcome;
};

// ---- The work on a batch.

void Stop(TBatch& batch, const TDamageError& failure, std::int64_t position, TStopRemedy remedy) {
    batch.stopped = true;
    batch.stop = {true, failure.Message(), position, remedy};
}

bool ParsePoint(TBatch& batch, const TTextPoint& point, TPoint3D& value, TWinding winding) {
    if (point.decoded) {
        value = point.value;
        return true;
    }
    const std::string_view text =
        std::string_view(batch.lineBytes).substr(point.offset, point.size);
    try {
        value = DecodePointLine(text, point.normal, winding != TWinding::Normal);
    } catch (const TDamageError& failure) {
        Stop(batch, failure, point.line, PointLineRemedy(text, point.normal, winding));
        return false;
    }
    return true;
}

bool ParseFacet(TBatch& batch, std::size_t index, TWinding winding) {
    TSTLFace& face = batch.faces[index];
    TPoint3D* const targets[] = {&face.normal, &face.v1, &face.v2, &face.v3};
    for (std::size_t p = 0; p < 4; ++p)
        if (!ParsePoint(batch, batch.points[4 * index + p], *targets[p], winding))
            return false;
    return true;
}

// Parses, orients and (with format) makes the lines of a batch up to its
// first stop. Failures of the content become the batch's stop, any other
// failure its failure.
void ProcessBatch(TBatch& batch, const TLineFormatter& formatter, TWinding winding,
                  bool format) noexcept {
    try {
        const std::size_t count = batch.FacetCount();
        char* const start = batch.lines.get();
        char* out = start;
        if (batch.text)
            batch.faces.resize(count);
        // The lines and the counts are kept in locals and stored once at
        // the end or at a stop: counted per batch, the reversed facets
        // cost the workers nothing shared.
        std::int64_t reversed = 0;
        const auto keep = [&](std::size_t good) noexcept {
            batch.good = good;
            batch.reversed = reversed;
            batch.linesSize = static_cast<std::size_t>(out - start);
        };
        for (std::size_t i = 0; i < count; ++i) {
            if (batch.text && !ParseFacet(batch, i, winding)) {
                keep(i);
                return;
            }
            TTriangle3D tr;
            try {
                tr = OrientFacet(batch.faces[i], winding, reversed);
            } catch (const TDamageError& failure) {
                keep(i);
                Stop(batch, failure,
                     batch.text ? batch.endLines[i]
                                : batch.firstFacet + static_cast<std::int64_t>(i),
                     OrientationRemedy(batch.faces[i], winding));
                return;
            }
            if (format)
                out = formatter.TriangleLine(out, tr);
        }
        keep(count);
        // The points of a facet that reading broke off: a point line
        // among them that fails is where reading stopped first.
        for (std::size_t p = 4 * count; p < batch.points.size(); ++p) {
            TPoint3D ignored;
            if (!ParsePoint(batch, batch.points[p], ignored, winding))
                return;
        }
    } catch (...) {
        batch.failure = std::current_exception();
    }
}

// A worker thread: works on batches as the ring gives them.
void Work(TBatchRing<TBatch>& ring, const TLineFormatter& formatter, TWinding winding,
          const std::atomic<bool>& writeFailed) noexcept {
    while (const std::optional<std::size_t> slot = ring.Claim()) {
        ProcessBatch(ring[*slot], formatter, winding, !writeFailed.load(std::memory_order_relaxed));
        ring.Complete(*slot);
    }
}

// ---- The writer.

// Tells the caller how far the run has come: at most once an interval while
// it runs, and the totals at its end.
class TProgressMeter {
public:
    TProgressMeter(const TProgressCallback& callback, const detail::TClock& clock,
                   std::int64_t startPosition)
        : tell(callback), now(clock ? clock : std::chrono::steady_clock::now), start(startPosition),
          last(now()) {}

    void Tick(std::int64_t position, std::int64_t facets) {
        const auto time = now();
        if (time - last < cPROGRESS_INTERVAL)
            return;
        last = time;
        tell({position - start, facets});
    }

    void Total(std::int64_t position, std::int64_t facets) const {
        tell({position - start, facets});
    }

private:
    const TProgressCallback& tell;
    const detail::TClock now;
    const std::int64_t start;
    std::chrono::steady_clock::time_point last;
};

// What the writer learnt from the batches it met.
struct TWriteOutcome {
    std::int64_t written = 0;
    std::int64_t reversed = 0;
    bool stopSeen = false;
    TReadStop stop;
    std::exception_ptr writeFailure;
    // Raised before any other: the failure of the work on a batch, or of
    // the progress callback.
    std::exception_ptr runFailure;
};

// Hands the lines of the batches, met in reading order, to the file.
class TBatchOutput {
public:
    TBatchOutput(TBlockWriter& blockWriter, std::string_view end, TProgressMeter* progress,
                 const std::atomic<bool>* cancelFlag)
        : blocks(blockWriter), lineEnd(end), meter(progress), cancel(cancelFlag) {}

    // Writes the batch's lines and takes its counts. False once nothing
    // after it is wanted: it stops reading, a failure ends the run, or the
    // run was cancelled.
    bool Consume(const TBatch& batch) {
        if (outcome.stopSeen || outcome.runFailure)
            return false; // reading had already ended before this batch
        if (CancelAsked(cancel))
            return false;
        if (batch.failure) {
            outcome.runFailure = batch.failure;
            return false;
        }
        if (!outcome.writeFailure && batch.linesSize > 0) {
            try {
                blocks.WriteLines({batch.lines.get(), batch.linesSize}, lineEnd);
            } catch (const TIoError&) {
                // Reading goes on without writing: a failed read still to
                // come would have been met before any write.
                outcome.writeFailure = std::current_exception();
                writeFailed.store(true, std::memory_order_relaxed);
            }
        }
        outcome.written += static_cast<std::int64_t>(batch.good);
        outcome.reversed += batch.reversed;
        if (batch.stopped) {
            outcome.stopSeen = true;
            outcome.stop = batch.stop;
            return false;
        }
        if (meter != nullptr && !outcome.writeFailure) {
            try {
                meter->Tick(batch.streamPosition, outcome.written);
            } catch (...) {
                outcome.runFailure = std::current_exception();
                return false;
            }
        }
        return true;
    }

    // Set once a write failed: lines need no longer be made. Read by the
    // workers without a lock, as a hint.
    [[nodiscard]] const std::atomic<bool>& WriteFailed() const noexcept { return writeFailed; }
    [[nodiscard]] const TWriteOutcome& Outcome() const noexcept { return outcome; }

private:
    TBlockWriter& blocks;
    const std::string_view lineEnd;
    TProgressMeter* const meter; // null when nobody asked for the progress
    const std::atomic<bool>* const cancel;
    std::atomic<bool> writeFailed = false;
    TWriteOutcome outcome;
};

// The report, or the failure, of a run whose threads have all ended.
TStreamReport Finish(const TReadOutcome& read, const TWriteOutcome& write,
                     platform::TStream& stream) {
    if (write.runFailure)
        std::rethrow_exception(write.runFailure);
    std::exception_ptr readFailure = read.failure;
    if (readFailure && write.stopSeen) {
        // The reader failed after the place where reading stops. Binary
        // reading stops there and reads on no further. Text reading
        // then skips the rest of the stream: a file by seeking, which
        // meets no failure, a pipe by reading it, which meets the
        // failure again where the reader met it.
        readFailure = nullptr;
        if (read.kind == TStlKind::Text) {
            try {
                SkipToEnd(stream);
            } catch (...) {
                readFailure = std::current_exception();
            }
        }
    }
    if (readFailure)
        std::rethrow_exception(readFailure);
    if (write.writeFailure)
        std::rethrow_exception(write.writeFailure);
    TReadFacts facts = read.facts;
    facts.reversedWithoutDirection = write.reversed;
    if (write.stopSeen) {
        // Reading all first stops at that facet, before any ENDSOLID line
        // that ends reading and before the end of the data: what the
        // reader saw there, ahead of the stop, was never seen.
        facts.contentAfterEnd = false;
        facts.solidsNotRead = 0;
        facts.facetsNotRead = 0;
        if (facts.facetRecords < 0)
            facts.looksLikeText = false; // told by running out, without a size
    }
    return {write.written, read.kind, write.stopSeen ? write.stop : read.stop, facts};
}

// ---- The two ways to run.

// Alone: the one batch is worked on and written as soon as it is full.
class TAloneHandOver final : public TBatchHandOver {
public:
    TAloneHandOver(TBatch& only, const TLineFormatter& lineFormatter, TWinding readWinding,
                   TBatchOutput& batchOutput)
        : batch(only), formatter(lineFormatter), winding(readWinding), output(batchOutput) {}
    TBatch* Acquire() override { return &batch; }
    bool Publish(TBatch& full) override {
        ProcessBatch(full, formatter, winding, !output.WriteFailed().load());
        return output.Consume(full);
    }

private:
    TBatch& batch;
    const TLineFormatter& formatter;
    const TWinding winding;
    TBatchOutput& output;
};

// With threads: the reader fills the ring.
class TRingHandOver final : public TBatchHandOver {
public:
    explicit TRingHandOver(TBatchRing<TBatch>& batches) : ring(batches) {}
    TBatch* Acquire() override { return ring.Acquire(); }
    bool Publish(TBatch&) override {
        ring.Publish();
        return !ring.Cancelled();
    }

private:
    TBatchRing<TBatch>& ring;
};

// Starts a run's threads and, whatever leaves its scope, cancels the ring
// and joins them all first, so that no failure is left behind in one.
class TThreadGuard {
public:
    TThreadGuard(TBatchRing<TBatch>& batches, const detail::TThreadStarter& starter,
                 std::size_t most)
        : ring(batches), start(starter) {
        // Room for every thread first: a started thread must never be lost
        // to a failing allocation.
        started.reserve(most);
    }
    ~TThreadGuard() {
        ring.Cancel();
        for (std::thread& thread : started)
            thread.join();
    }
    TThreadGuard(const TThreadGuard&) = delete;
    TThreadGuard& operator=(const TThreadGuard&) = delete;

    // False when the system has no thread to give.
    template <typename TBody> bool TryStart(TBody body) {
        try {
            // Whoever starts the thread, it computes in the modes the
            // arithmetic needs.
            auto guarded = [work = std::move(body)]() mutable {
                const platform::TPrecisionGuard modes;
                work();
            };
            started.push_back(start ? start(std::move(guarded)) : std::thread(std::move(guarded)));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    TBatchRing<TBatch>& ring;
    const detail::TThreadStarter& start;
    std::vector<std::thread> started;
};

// One run: with threads when it has more than one and the system gives
// them, otherwise alone on the caller's thread.
class TPipeline {
public:
    TPipeline(platform::TStream& aStream, const TLineFormatter& lineFormatter,
              TBlockWriter& blockWriter, unsigned threadCount, const TReadOptions& readOptions,
              const TProgressCallback& progressCallback, const std::atomic<bool>* cancelFlag,
              const detail::TRunSeams& runSeams)
        : stream(aStream), formatter(lineFormatter), blocks(blockWriter), options(readOptions),
          progress(progressCallback), cancel(cancelFlag), seams(runSeams),
          threads(std::clamp(threadCount, 1u, cMAX_THREADS)),
          batchFacets(std::max<std::size_t>(runSeams.batchFacets, 1)) {}

    TStreamReport Run() {
        const platform::TPrecisionGuard modes;
        if (progress)
            meter.emplace(progress, seams.clock, stream.Position());
        std::optional<TStreamReport> report;
        try {
            if (threads > 1)
                report = RunThreaded();
            if (!report)
                report = RunAlone();
        } catch (...) {
            // Whatever the run met after the user gave up on it is moot.
            if (CancelAsked(cancel))
                throw TRunCancelled();
            throw;
        }
        if (CancelAsked(cancel))
            throw TRunCancelled();
        if (meter)
            meter->Total(stream.Position(), report->triangleCount);
        return *report;
    }

private:
    // Room reserved now costs memory only where it is used, and is never
    // moved by growing. (Large pages would save page faults here, but each
    // touched one counts whole: with many threads the ring would outgrow its
    // few megabytes.)
    void Prepare(TBatch& batch) const {
        batch.lines = std::make_unique_for_overwrite<char[]>(batchFacets * formatter.MaxLineSize());
        batch.faces.reserve(batchFacets);
    }

    TStreamReport RunAlone() {
        TBatch batch;
        Prepare(batch);
        TBatchOutput output(blocks, formatter.LineEnd(), Meter(), cancel);
        TAloneHandOver handOver(batch, formatter, options.winding, output);
        TBatchReader reader(stream, options, batchFacets, handOver, cancel);
        reader.ReadAll();
        return Finish(reader.Outcome(), output.Outcome(), stream);
    }

    // Nothing when not even one worker and the reader could be started:
    // nothing has been read then, and the run can go on alone.
    std::optional<TStreamReport> RunThreaded() {
        TBatchRing<TBatch> ring(threads * cBATCHES_PER_WORKER + 1);
        for (std::size_t slot = 0; slot < ring.Size(); ++slot)
            Prepare(ring[slot]);
        TRingHandOver handOver(ring);
        TBatchReader reader(stream, options, batchFacets, handOver, cancel);
        TBatchOutput output(blocks, formatter.LineEnd(), Meter(), cancel);
        {
            TThreadGuard guard(ring, seams.startThread, threads + 1);
            // The workers see the formatter, and nothing of the file.
            const auto work = [&ring, &lines = formatter, winding = options.winding,
                               &writeFailed = output.WriteFailed()] {
                Work(ring, lines, winding, writeFailed);
            };
            const auto read = [&ring, &reader] {
                reader.ReadAll();
                ring.EndPublishing();
            };
            // Workers first, the reader last: as long as one of them could
            // not start (the system has no thread left), nothing has been
            // read.
            unsigned workers = 0;
            while (workers < threads && guard.TryStart(work))
                ++workers;
            if (workers == 0 || !guard.TryStart(read))
                return std::nullopt;
            WriteInOrder(ring, output);
        }
        return Finish(reader.Outcome(), output.Outcome(), stream);
    }

    static void WriteInOrder(TBatchRing<TBatch>& ring, TBatchOutput& output) {
        while (const TBatch* batch = ring.TakeNext()) {
            const bool goOn = output.Consume(*batch);
            ring.Release();
            if (!goOn) {
                ring.Cancel();
                return;
            }
        }
    }

    TProgressMeter* Meter() noexcept { return meter ? &*meter : nullptr; }

    platform::TStream& stream;
    const TLineFormatter& formatter;
    TBlockWriter& blocks;
    const TReadOptions options;
    const TProgressCallback& progress;
    const std::atomic<bool>* const cancel;
    const detail::TRunSeams& seams;
    const unsigned threads;
    const std::size_t batchFacets;
    std::optional<TProgressMeter> meter;
};

} // namespace

unsigned ConversionThreads() noexcept {
    if (const auto value = platform::EnvironmentValue("TRIMELD_THREADS")) {
        unsigned threads = 0;
        const auto [end, error] =
            std::from_chars(value->data(), value->data() + value->size(), threads);
        if (error == std::errc() && end == value->data() + value->size() && threads >= 1 &&
            threads <= cMAX_THREADS)
            return threads;
    }
    return std::min(platform::AvailableProcessors(), cMAX_THREADS);
}

TStreamReport StreamConversion(platform::TStream& aStream, const TLineFormatter& formatter,
                               TBlockWriter& blocks, unsigned threads, const TReadOptions& options,
                               const TProgressCallback& progress, const std::atomic<bool>* cancel) {
    return detail::StreamConversion(aStream, formatter, blocks, threads, options, progress, {},
                                    cancel);
}

TStreamReport StreamConversion(platform::TStream& aStream, TRawWriter& writer, unsigned threads,
                               const TReadOptions& options, const TProgressCallback& progress,
                               const std::atomic<bool>* cancel) {
    return StreamConversion(aStream, writer.Formatter(), writer.Blocks(), threads, options,
                            progress, cancel);
}

const char* TRunCancelled::what() const noexcept {
    return "conversion cancelled";
}

namespace detail {

TStreamReport StreamConversion(platform::TStream& aStream, const TLineFormatter& formatter,
                               TBlockWriter& blocks, unsigned threads, const TReadOptions& options,
                               const TProgressCallback& progress, const TRunSeams& seams,
                               const std::atomic<bool>* cancel) {
    return TPipeline(aStream, formatter, blocks, threads, options, progress, cancel, seams).Run();
}

TStreamReport StreamConversion(platform::TStream& aStream, TRawWriter& writer, unsigned threads,
                               std::size_t batchFacets, const TReadOptions& options) {
    return StreamConversion(aStream, writer.Formatter(), writer.Blocks(), threads, options, {},
                            {batchFacets, {}, {}});
}

TStreamReport StreamConversion(platform::TStream& aStream, TRawWriter& writer, unsigned threads,
                               std::size_t batchFacets, const TReadOptions& options,
                               const TThreadStarter& start) {
    return StreamConversion(aStream, writer.Formatter(), writer.Blocks(), threads, options, {},
                            {batchFacets, start, {}});
}

} // namespace detail

} // namespace trimeld
