#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The progress line of trimeld-convert: one line at the foot of standard
// error, redrawn in place while a long conversion runs, and erased before
// anything else is written there.
namespace trimeld::cli {

/// How long a file (for a batch: the batch) has run before its line first
/// appears: a quick run shows none, so nothing flickers.
inline constexpr std::chrono::milliseconds cPROGRESS_DELAY{1000};
/// The shortest time between two drawings of the line.
inline constexpr std::chrono::milliseconds cREDRAW_INTERVAL{200};
/// The width taken when the terminal does not tell its own.
inline constexpr int cDEFAULT_COLUMNS = 80;

/// What the line is drawn with; tests substitute their own.
struct TProgressSeams {
    std::function<std::chrono::steady_clock::time_point()> clock; ///< empty: steady_clock
    std::function<void(std::string_view)> write; ///< empty: standard error, flushed
    std::function<int()> columns;     ///< empty: standard error's terminal; 0: cDEFAULT_COLUMNS
    std::function<bool()> foreground; ///< empty: whether standard error's terminal is ours
};

/// One file of the line.
struct TProgressFile {
    std::string name;       ///< as messages show it
    std::int64_t size = -1; ///< in bytes; -1 when unknown (a pipe, a FIFO)
};

/// The progress line of a call. With one file, the line tells how much of
/// it was read (a percentage, with its size), the rate in MB/s and the time
/// left; with several, converted side by side, one line tells the files
/// done of all, the bytes done of all, the rate and the time left. Without
/// a size, bytes and rate only. The line is "\r", the text cut to the
/// terminal's width less one column, then "\x1b[K" (erase to the end of the
/// line). It first appears cPROGRESS_DELAY after the file (or the batch)
/// started, then at most once every cREDRAW_INTERVAL, when progress is
/// told, and never while the process runs in the background of its
/// terminal. Print erases it before its text, and so does the destructor.
/// Thread-safe: the files of a batch tell their progress from their own
/// threads. When not enabled, nothing is drawn and Print only writes.
class TProgressLine {
public:
    TProgressLine(bool enabled, std::vector<TProgressFile> files, TProgressSeams seams = {});
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    /// The file starts converting now (the line of one file times it).
    void Started(std::size_t file);
    /// bytes of the file have been read so far; redraws the line when due.
    void Read(std::size_t file, std::int64_t bytes);
    /// The file is done, whether it was converted or failed.
    void Finished(std::size_t file);
    /// Writes text (whole lines) where the line was, erasing it first; the
    /// line comes back at the next progress told.
    void Print(std::string_view text);

private:
    using TTime = std::chrono::steady_clock::time_point;
    [[nodiscard]] TTime Now() const;
    void DrawIfDue(TTime now);
    void Write(std::string_view text);

    const bool enabled;
    const std::vector<TProgressFile> files;
    const TProgressSeams seams;
    std::mutex mutex;
    std::vector<std::int64_t> read; // per file, bytes read so far
    std::size_t done = 0;
    TTime start;       // of the one file, or of the batch
    TTime lastDrawn{}; // meaningful once drawn
    bool drawnOnce = false;
    bool shown = false; // the line is on the terminal now
};

namespace detail {

/// The figures of one file: "45% of 2.1 GB, 118 MB/s, 10 s left", or
/// "1.2 GB read, 118 MB/s" without a size. The rate and the time left are
/// left out until time has passed, and bytes have been read.
[[nodiscard]] std::string FileFigures(std::int64_t bytesRead, std::int64_t size,
                                      std::chrono::nanoseconds elapsed);
/// The figures of a batch: "3 of 10 files, 1.2 GB of 4.0 GB (30%), 118 MB/s,
/// 25 s left", or with an unknown total "3 of 10 files, 1.2 GB read,
/// 118 MB/s".
[[nodiscard]] std::string BatchFigures(std::size_t filesDone, std::size_t files,
                                       std::int64_t bytesDone, std::int64_t bytesTotal,
                                       std::chrono::nanoseconds elapsed);
/// "NAME: FIGURES" within columns terminal columns: a name too long loses
/// its start to "...", down to a few characters, then the name goes; the
/// figures are cut last. An empty name gives the figures alone.
[[nodiscard]] std::string FitLine(std::string_view name, std::string_view figures,
                                  std::size_t columns);
/// The terminal columns UTF-8 text takes: two for a wide or full-width
/// character, none for a combining mark, one for anything else (a byte
/// that is not UTF-8 included).
[[nodiscard]] std::size_t Columns(std::string_view text);

} // namespace detail

} // namespace trimeld::cli
