#include "cli/Progress.h"

#include "platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Terminal.h"
#include "platform/Unicode.h"

namespace trimeld::cli {
namespace {

// Back to the start of the line, and from there the rest of it erased.
constexpr char cRETURN[] = "\r";
constexpr char cERASE_TO_END[] = "\x1b[K";
constexpr char cCUT[] = "...";
// A name cut shorter than this says too little to keep.
constexpr std::size_t cSHORTEST_NAME = 8;

std::string Format(const char* pattern, auto... values) {
    char text[64];
    const int size = std::snprintf(text, sizeof text, pattern, values...);
    return std::string(text, static_cast<std::size_t>(std::clamp(size, 0, 63)));
}

// Decimal megabytes and gigabytes, as disks and rates are counted, cut
// (never rounded up) so that the figures never claim more than was done.
std::string Bytes(std::int64_t bytes) {
    const long long b = std::max<long long>(bytes, 0);
    if (b < 100'000'000)
        return Format("%lld.%lld MB", b / 1'000'000, b / 100'000 % 10);
    if (b < 1'000'000'000)
        return Format("%lld MB", b / 1'000'000);
    if (b < 100'000'000'000)
        return Format("%lld.%lld GB", b / 1'000'000'000, b / 100'000'000 % 10);
    return Format("%lld GB", b / 1'000'000'000);
}

std::string Rate(double bytesPerSecond) {
    const double mb = bytesPerSecond / 1e6;
    return mb < 10 ? Format("%.1f MB/s", std::floor(mb * 10) / 10)
                   : Format("%.0f MB/s", std::floor(mb));
}

// Whole seconds, rounded up: "0 s left" only at the very end.
std::string TimeLeft(double seconds) {
    const long long s = static_cast<long long>(std::ceil(std::min(seconds, 1e9)));
    if (s < 60)
        return Format("%lld s left", s);
    if (s < 3600)
        return Format("%lld min %lld s left", s / 60, s % 60);
    return Format("%lld h %lld min left", s / 3600, s / 60 % 60);
}

// ", RATE, TIME left" from what was done in the time, for what remains;
// nothing until time has passed, and no time left until bytes have moved
// or when the whole is unknown (remaining < 0).
std::string Pace(std::int64_t doneBytes, std::int64_t remaining, std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds <= 0)
        return {};
    const double rate = static_cast<double>(std::max<std::int64_t>(doneBytes, 0)) / seconds;
    std::string text = ", " + Rate(rate);
    if (remaining >= 0 && rate > 0)
        text += ", " + TimeLeft(static_cast<double>(remaining) / rate);
    return text;
}

// The number of bytes of text that fit in columns, from its start.
std::size_t FittingBytes(std::string_view text, std::size_t columns) {
    std::size_t used = 0, at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        while (++next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
        }
        const std::size_t width = detail::Columns(text.substr(at, next - at));
        if (used + width > columns)
            break;
        used += width;
        at = next;
    }
    return at;
}

// The end of text that fits in columns, starting on a character.
std::string_view FittingTail(std::string_view text, std::size_t columns) {
    std::size_t at = text.size(), used = 0;
    while (at > 0) {
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t width = detail::Columns(text.substr(start, at - start));
        if (used + width > columns)
            break;
        used += width;
        at = start;
    }
    return text.substr(at);
}

} // namespace

namespace detail {

std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const platform::detail::TUtf8Step step = platform::detail::NextUtf8(text, at);
        at += step.length;
        // An ill-formed sequence shows as one replacement character.
        columns += step.codePoint < 0
                       ? 1
                       : static_cast<std::size_t>(platform::CharacterColumns(step.codePoint));
    }
    return columns;
}

std::string FileFigures(std::int64_t bytesRead, std::int64_t size,
                        std::chrono::nanoseconds elapsed) {
    if (size <= 0)
        return Bytes(bytesRead) + " read" + Pace(bytesRead, -1, elapsed);
    const std::int64_t shown = std::clamp<std::int64_t>(bytesRead, 0, size);
    return std::to_string(shown * 100 / size) + "% of " + Bytes(size) +
           Pace(shown, size - shown, elapsed);
}

std::string BatchFigures(std::size_t filesDone, std::size_t files, std::int64_t bytesDone,
                         std::int64_t bytesTotal, std::chrono::nanoseconds elapsed) {
    std::string text = std::to_string(filesDone) + " of " + std::to_string(files) + " files, ";
    if (bytesTotal <= 0)
        return text + Bytes(bytesDone) + " read" + Pace(bytesDone, -1, elapsed);
    const std::int64_t shown = std::clamp<std::int64_t>(bytesDone, 0, bytesTotal);
    return text + Bytes(shown) + " of " + Bytes(bytesTotal) + " (" +
           std::to_string(shown * 100 / bytesTotal) + "%)" +
           Pace(shown, bytesTotal - shown, elapsed);
}

std::string FitLine(std::string_view name, std::string_view figures, std::size_t columns) {
    const std::size_t figureColumns = Columns(figures);
    if (!name.empty()) {
        const std::size_t nameColumns = Columns(name);
        const std::size_t separator = 2; // ": "
        if (nameColumns + separator + figureColumns <= columns)
            return std::string(name) + ": " + std::string(figures);
        const std::size_t room = columns > figureColumns + separator + std::size(cCUT) - 1
                                     ? columns - figureColumns - separator - (std::size(cCUT) - 1)
                                     : 0;
        if (room >= cSHORTEST_NAME)
            return cCUT + std::string(FittingTail(name, room)) + ": " + std::string(figures);
    }
    return std::string(figures.substr(0, FittingBytes(figures, columns)));
}

} // namespace detail

TProgressLine::TProgressLine(bool isEnabled, std::vector<TProgressFile> progressFiles,
                             TProgressSeams progressSeams)
    : enabled(isEnabled), files(std::move(progressFiles)), seams(std::move(progressSeams)),
      read(files.size(), 0), start(Now()) {}

TProgressLine::~TProgressLine() {
    try {
        const std::lock_guard lock(mutex);
        if (shown)
            Write(std::string(cRETURN) + cERASE_TO_END);
    } catch (...) {
        // Nothing to be done about a line that cannot be erased.
    }
}

TProgressLine::TTime TProgressLine::Now() const {
    return seams.clock ? seams.clock() : std::chrono::steady_clock::now();
}

void TProgressLine::Write(std::string_view text) {
    if (seams.write) {
        seams.write(text);
        return;
    }
    (void)platform::WriteStandardError(text);
}

void TProgressLine::Started(std::size_t file) {
    if (!enabled)
        return;
    const std::lock_guard lock(mutex);
    if (files.size() == 1 && file == 0)
        start = Now();
}

void TProgressLine::Read(std::size_t file, std::int64_t bytes) {
    if (!enabled)
        return;
    const std::lock_guard lock(mutex);
    read.at(file) = std::max(read.at(file), bytes);
    DrawIfDue(Now());
}

void TProgressLine::Finished(std::size_t file) {
    if (!enabled)
        return;
    const std::lock_guard lock(mutex);
    ++done;
    // A file that failed part-way counts as done all the same.
    read.at(file) = std::max(read.at(file), files.at(file).size);
}

void TProgressLine::Print(std::string_view text) {
    const std::lock_guard lock(mutex);
    std::string out;
    if (shown)
        out.append(cRETURN).append(cERASE_TO_END);
    out.append(text);
    shown = false;
    if (!out.empty())
        Write(out);
}

void TProgressLine::DrawIfDue(TTime now) {
    if (now - start < cPROGRESS_DELAY || (drawnOnce && now - lastDrawn < cREDRAW_INTERVAL))
        return;
    if (!(seams.foreground ? seams.foreground()
                           : platform::InForeground(platform::TStandardStream::Error)))
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
    std::string name, figures;
    if (files.size() == 1) {
        name = files[0].name;
        figures = detail::FileFigures(read[0], files[0].size, elapsed);
    } else {
        std::int64_t total = 0, sum = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            sum += read[i];
            total = total >= 0 && files[i].size >= 0 ? total + files[i].size : -1;
        }
        figures = detail::BatchFigures(done, files.size(), sum, total, elapsed);
    }
    const int given = seams.columns ? seams.columns()
                                    : platform::TerminalColumns(platform::TStandardStream::Error);
    const int columns = given > 0 ? given : cDEFAULT_COLUMNS;
    // The last column stays free: some terminals wrap on reaching it.
    const std::string line = detail::FitLine(name, figures, static_cast<std::size_t>(columns - 1));
    Write(cRETURN + line + cERASE_TO_END);
    shown = true;
    drawnOnce = true;
    lastDrawn = now;
}

} // namespace trimeld::cli
