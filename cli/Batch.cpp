#include "cli/Batch.h"

#include "base/Failures.h"
#include "cli/Progress.h"
#include "convert/ConvertCommand.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Processors.h"
#include "platform/Terminal.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace trimeld::cli {
namespace {

using platform::ToUtf8;

constexpr char16_t cSTANDARD_INPUT[] = u"/dev/stdin";

// A name as messages quote it: on one line, with no control character
// passed to the terminal.
std::string Quoted(std::u16string_view name) {
    return platform::ShellQuotedName(name);
}

// How a file is named in messages.
std::string Shown(const TJob& job, std::u16string_view name) {
    if (name.empty())
        return "standard output";
    if (job.stlIsStdin && name == cSTANDARD_INPUT)
        return "standard input";
    return Quoted(name);
}

std::string Cause(int error) {
    return ToUtf8(platform::SystemErrorText(error));
}

// The STL name a run is given: empty for standard input.
std::u16string StlName(const TJob& job) {
    return job.stlIsStdin ? std::u16string() : job.stl;
}

bool EndsWithStl(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch | 0x20); });
    return ext == ".stl";
}

std::u16string BaseName(const std::u16string& name) {
    const std::size_t slash = name.find_last_of(platform::PathSeparators());
    return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

// The checks before any file is touched (the window's, in its order),
// worded for the command line.
std::string Refusal(const TJob& job) {
    switch (CheckNames(job.stl, job.raw, {job.stlIsStdin, job.raw.empty()})) {
    case TNameCheck::Ok:
        return {};
    case TNameCheck::BadRawName:
        if (!job.raw.empty() && IsBlankName(job.raw))
            return Quoted(job.raw) + ": a RAW name may not be blank";
        return (job.raw.empty() ? std::string("standard output") : Quoted(job.raw)) +
               " is the STL file itself; give another RAW name";
    case TNameCheck::BadStlName:
        break;
    }
    const auto kind = platform::ExamineFile(job.stl);
    if (kind && kind->what == platform::TFileKind::Folder)
        return Shown(job, job.stl) + " is a folder, not an STL file";
    int error = kind.Error();
    if (error == 0) {
        // It exists but does not pass as a file (a link to a file we may
        // not read, say). It is not opened to find out why: a FIFO is
        // opened once, by the reading.
        error = platform::CheckReadAccess(job.stl).Error();
        if (error == 0)
            return {};
    }
    return "cannot open " + Shown(job, job.stl) + ": " + Cause(error);
}

std::string FailureLine(const TJob& job, const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr)
        return "cannot convert " + Shown(job, job.stl) + ": " +
               Cause(platform::ErrorCode(platform::TCommonError::OutOfMemory));
    if (const auto* own = dynamic_cast<const TTrimeldError*>(&failure)) {
        const TFailureDetail& d = own->Detail();
        // An STL file without a name is standard input.
        const bool input = d.operation == TOperation::Open || d.operation == TOperation::Read;
        const std::string file = Shown(job, input && d.fileName.empty() ? job.stl : d.fileName) +
                                 ": " + Cause(d.systemError);
        switch (d.operation) {
        case TOperation::Open:
            return "cannot open " + file;
        case TOperation::Create:
            return "cannot create " + file;
        case TOperation::Read:
            return "cannot read " + file;
        case TOperation::Write:
        case TOperation::Close:
            return "cannot write " + file;
        case TOperation::None:
            break;
        }
    }
    return "cannot convert " + Shown(job, job.stl) + ": " +
           ToUtf8(WithFullStop(FailureText(failure)));
}

std::string ReportLine(const TJob& job, const TRunReport& report, std::size_t warnings) {
    std::string text = Shown(job, job.stl) + ": " + std::to_string(report.triangleCount) +
                       (report.triangleCount == 1 ? " triangle" : " triangles");
    if (report.kind != TStlKind::None)
        text += report.kind == TStlKind::Binary ? " read from binary STL" : " read from text STL";
    text += ", written to " + Shown(job, job.raw);
    if (warnings > 0)
        text += " (" + std::to_string(warnings) + (warnings == 1 ? " warning)" : " warnings)");
    return text;
}

std::string Count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line for each way the RAW file differs from the mesh in the file: what
// happened, how many facets, and the option that reads what was left out.
std::vector<std::string> WarningLines(const TJob& job, const TRunReport& report,
                                      const std::vector<TWarning>& warnings) {
    std::vector<std::string> lines;
    const std::string head = "warning: " + Shown(job, job.stl) + ": ";
    const TReadFacts& facts = report.facts;
    const std::int64_t n = report.triangleCount;
    for (const TWarning& warning : warnings) {
        std::string text;
        switch (warning.kind) {
        case TWarningKind::Stopped: {
            const TReadStop& stop = report.stop;
            text = (report.kind == TStlKind::Binary ? "reading stopped at facet "
                                                    : "reading stopped at line ") +
                   std::to_string(stop.position) + ": " + ToUtf8(stop.reason) +
                   (n == 0 ? std::string("; no triangles written")
                           : "; the " + Count(n, "triangle", "triangles") + " before it " +
                                 (n == 1 ? "was" : "were") + " written");
            // A file that is text read as binary has a better cure, below.
            if (!facts.looksLikeText) {
                if (stop.remedy == TStopRemedy::OppositeWinding)
                    text += "; --winding=opposite reads past it";
                else if (stop.remedy == TStopRemedy::FileWinding)
                    text += "; --winding=file reads past it";
            }
            break;
        }
        case TWarningKind::Empty:
            text = "the file is empty; no triangles written";
            break;
        case TWarningKind::ShortHeader:
            text = "the file has " + Count(warning.count, "byte", "bytes") + ", fewer than the " +
                   std::to_string(cBINARY_HEADER_LEN) +
                   " of a binary STL header; no triangles written";
            break;
        case TWarningKind::NoSolidLine:
            text = "read as text STL, but its first line is not a \"solid\" line; no triangles "
                   "written";
            break;
        case TWarningKind::SolidsNotRead:
            text = warning.count < 0
                       ? "more solids follow the first ENDSOLID line and were not read"
                   : warning.count == 1
                       ? "1 more solid with " + Count(facts.facetsNotRead, "facet", "facets") +
                             " follows the first ENDSOLID line and was not read"
                       : std::to_string(warning.count) + " more solids with " +
                             Count(facts.facetsNotRead, "facet", "facets") +
                             " follow the first ENDSOLID line and were not read";
            text += "; --all-solids reads " + std::string(warning.count == 1 ? "it" : "them");
            break;
        case TWarningKind::FacetsBeyondCount:
            text =
                facts.facetCount < 0
                    ? "its header's facet count is negative (" + std::to_string(facts.facetCount) +
                          ") but it holds " +
                          Count(facts.facetRecords, "whole facet record", "whole facet records") +
                          "; none was read"
                    : "its header counts " + Count(facts.facetCount, "facet", "facets") +
                          " but it holds " +
                          Count(facts.facetRecords, "whole facet record", "whole facet records") +
                          "; the " + std::to_string(warning.count) + " after the count " +
                          (warning.count == 1 ? "was" : "were") + " not read";
            break;
        case TWarningKind::LooksLikeText:
            text = "read as binary STL, but it looks like text STL: it starts with \"solid\" "
                   "and its header's count of " +
                   Count(facts.facetCount, "facet", "facets") +
                   " does not fit its size; --kind=text reads it";
            break;
        case TWarningKind::Reversed:
            text = Count(warning.count, "facet was", "facets were") +
                   " written reversed because the stored normal is zero or perpendicular to "
                   "the corners; --winding=opposite keeps their order";
            break;
        }
        lines.push_back(head + text);
    }
    return lines;
}

// What looks wrong in a file that was read all the same, without changing
// what was written.
std::vector<std::string> Notes(const TJob& job, const TRunReport& report) {
    std::vector<std::string> notes;
    const std::string name = Shown(job, job.stl);
    const TReadFacts& facts = report.facts;
    // Counted from the size reading found: a size the system does not know
    // (a pipe, a file under /proc) says nothing.
    if (report.kind == TStlKind::Binary && facts.facetRecords >= 0 &&
        facts.facetRecords < facts.facetCount)
        notes.push_back("note: " + name + " holds bytes for " +
                        Count(facts.facetRecords, "facet", "facets") + " but its header counts " +
                        std::to_string(facts.facetCount));
    // Solids after it are a warning; anything else there is a note.
    if (report.kind == TStlKind::Text && facts.contentAfterEnd && facts.solidsNotRead == 0)
        notes.push_back("note: " + name +
                        " goes on after its ENDSOLID line; that part was not read");
    return notes;
}

// Whether the batch shows a progress line. By default only on a terminal,
// and not when the RAW lines are written to that terminal too, where the
// line would be drawn over them.
bool ShowsProgress(const std::vector<TJob>& jobs, const TOptions& options) {
    using platform::IsTerminal;
    using platform::TStandardStream;
    switch (options.progress) {
    case TProgressChoice::Always:
        return true;
    case TProgressChoice::Never:
        return false;
    case TProgressChoice::Auto:
        break;
    }
    const bool toStandardOutput =
        std::any_of(jobs.begin(), jobs.end(), [](const TJob& job) { return job.raw.empty(); });
    return !options.quiet && IsTerminal(TStandardStream::Error) &&
           !(toStandardOutput && IsTerminal(TStandardStream::Output));
}

// The files as the progress line shows them, with their sizes where the
// system tells them.
std::vector<TProgressFile> ProgressFiles(const std::vector<TJob>& jobs) {
    std::vector<TProgressFile> files;
    files.reserve(jobs.size());
    for (const TJob& job : jobs) {
        const auto kind = platform::ExamineFile(job.stl);
        files.push_back({Shown(job, job.stl),
                         kind && kind->what == platform::TFileKind::Regular ? kind->size : -1});
    }
    return files;
}

} // namespace

TPlan PlanJobs(const TOptions& options) {
    TPlan plan;
    const auto& ops = options.operands;
    const auto name = [](const std::string& bytes) { return platform::NameFromBytes(bytes); };
    const bool single = !options.hasTargetDirectory &&
                        (ops.size() == 1 || (ops.size() == 2 && !EndsWithStl(ops[1])));
    // An empty name would silently stand for a standard stream.
    if (single && ops.size() == 2 && ops[1].empty()) {
        plan.problem = "a RAW name may not be empty";
        return plan;
    }
    if (std::find(ops.begin(), ops.end(), std::string()) != ops.end()) {
        plan.problem = "an STL name may not be empty";
        return plan;
    }
    if (single) {
        TJob job;
        job.stlIsStdin = ops[0] == "-";
        job.stl = job.stlIsStdin ? std::u16string(cSTANDARD_INPUT) : name(ops[0]);
        if (ops.size() == 2)
            job.raw = ops[1] == "-" ? std::u16string() : name(ops[1]);
        else
            job.raw = job.stlIsStdin ? std::u16string() : ChangeFileExtToRaw(job.stl);
        plan.jobs.push_back(std::move(job));
        return plan;
    }
    std::u16string folder;
    if (options.hasTargetDirectory) {
        folder = name(options.targetDirectory);
        if (folder.empty() || folder.back() != u'/')
            folder += u'/';
    }
    if (std::find(ops.begin(), ops.end(), "-") != ops.end()) {
        plan.problem = "standard input ('-') can only be converted on its own";
        return plan;
    }
    // Files are told apart by what they are, not by how they are spelled:
    // a link or a hard link is the file it leads to.
    std::set<platform::TFileIdentity> stlFiles, rawFiles;
    for (const std::string& op : ops)
        if (const auto stl = platform::IdentifyFile(name(op)); stl.entry.empty())
            stlFiles.insert(stl);
    for (const std::string& op : ops) {
        TJob job;
        job.stl = name(op);
        const std::u16string beside = ChangeFileExtToRaw(job.stl);
        job.raw = options.hasTargetDirectory ? folder + BaseName(beside) : beside;
        const platform::TFileIdentity target = platform::IdentifyFile(job.raw);
        // A RAW file that is another operand's STL file would be replaced
        // before or while that file is read (its own is refused later on).
        if (stlFiles.count(target) != 0 && !platform::SameFile(job.stl, job.raw))
            job.refusal = Quoted(job.stl) + " would be written to " + Quoted(job.raw) +
                          ", one of the STL files given; skipped";
        // Two files with one RAW file: the later one would overwrite the
        // earlier one's lines, so it is refused.
        else if (!rawFiles.insert(target).second)
            job.refusal = Quoted(job.stl) + " would be written to " + Quoted(job.raw) +
                          " like an earlier file; skipped";
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

TJobOutcome RunJob(const TJob& job, const TOptions& options, unsigned threads,
                   platform::TPlacingGroup* group, std::size_t key,
                   const TProgressCallback& progress) {
    TJobOutcome outcome;
    std::string refusal = job.refusal.empty() ? Refusal(job) : job.refusal;
    if (!refusal.empty()) {
        outcome.status = TExitStatus::Failure;
        outcome.lines.push_back(std::move(refusal));
        return outcome;
    }
    try {
        const platform::TReplaceOptions replacing{options.sync, nullptr, nullptr, group, key};
        const TRunReport report =
            RunConversion(StlName(job), job.raw,
                          {options.blockSize,
                           [&replacing](std::u16string_view name) {
                               return platform::CreateReplacingFile(name, replacing);
                           },
                           threads,
                           options.reading,
                           progress,
                           nullptr,
                           {}});
        const std::vector<TWarning> warnings = Warnings(report);
        outcome.warned = !warnings.empty();
        if (outcome.warned && options.strict)
            outcome.status = TExitStatus::Damaged;
        if (!options.quiet)
            outcome.lines.push_back(ReportLine(job, report, warnings.size()));
        // Warnings print even under -q: the RAW file is not the file's mesh.
        for (std::string& line : WarningLines(job, report, warnings))
            outcome.lines.push_back(std::move(line));
        if (!options.quiet) {
            for (std::string& note : Notes(job, report))
                outcome.lines.push_back(std::move(note));
        }
    } catch (const std::exception& failure) {
        outcome.status = TExitStatus::Failure;
        outcome.lines.push_back(FailureLine(job, failure));
    }
    return outcome;
}

TExitStatus RunBatch(const std::vector<TJob>& jobs, const TOptions& options) {
    const std::size_t count = jobs.size();
    std::vector<TJobOutcome> outcomes(count);
    std::vector<char> done(count, 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};

    const unsigned wanted = options.jobs != 0 ? options.jobs : platform::AvailableProcessors();
    const std::size_t parallel = std::min<std::size_t>(std::max(wanted, 1u), count);
    // Files converted side by side share the processors among them.
    const unsigned threadsPerRun = std::max(
        1u, ConversionThreads() / static_cast<unsigned>(std::max<std::size_t>(parallel, 1)));

    // One sync per file would cost a small file far more than converting
    // it: the files of a batch wait, closed, and are synced in groups while
    // the next ones convert, by the printing thread when it comes to them
    // (or by a converting thread that finds the group full).
    platform::TPlacingGroup group;
    platform::TPlacingGroup* const grouping = options.sync && count > 1 ? &group : nullptr;

    // Declared before the threads, which tell it their progress until they
    // are joined; it erases its line when it goes.
    const bool showProgress = ShowsProgress(jobs, options);
    TProgressLine progressLine(showProgress,
                               showProgress ? ProgressFiles(jobs) : std::vector<TProgressFile>());

    // A file's outcome whatever its conversion meets: what escapes it
    // (memory running out while its lines are made) fails that file, and
    // never ends the process from a thread.
    const auto convert = [&](std::size_t i) noexcept {
        TJobOutcome outcome;
        try {
            progressLine.Started(i);
            // The line is for the eyes only: nothing it meets fails a file.
            const TProgressCallback progress =
                showProgress ? TProgressCallback([&progressLine, i](const TProgress& figures) {
                    try {
                        progressLine.Read(i, figures.bytesRead);
                    } catch (...) {
                    }
                })
                             : TProgressCallback();
            outcome = RunJob(jobs[i], options, threadsPerRun, grouping, i, progress);
        } catch (...) {
            outcome.status = TExitStatus::Failure;
            outcome.lines.clear();
            try {
                outcome.lines.push_back(FailureLine(jobs[i], std::bad_alloc()));
            } catch (...) {
                // Counted as failed in the summary, with no line of its own.
            }
        }
        progressLine.Finished(i);
        const std::lock_guard lock(mutex);
        outcomes[i] = std::move(outcome);
        done[i] = 1;
        finished.notify_all();
    };
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            convert(i);
    };
    // Each file converted side by side gets a thread, and this one prints
    // their lines and puts the files in place meanwhile. A thread the
    // system cannot give (a process limit reached) leaves its files to the
    // others; with none, or for one file, this thread converts each file
    // itself before printing its lines.
    std::vector<std::jthread> threads; // joined on every way out
    if (count > 1) {
        try {
            threads.reserve(parallel);
            for (std::size_t t = 0; t < parallel; ++t)
                threads.emplace_back(work);
        } catch (const std::exception&) {
        }
    }
    TExitStatus worst = TExitStatus::Ok;
    std::size_t converted = 0, warned = 0, failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (threads.empty())
            convert(i);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done[i] != 0; });
        TJobOutcome outcome = std::move(outcomes[i]);
        lock.unlock();
        if (const int error =
                grouping != nullptr ? group.Place(i).value_or(platform::TStatus()).Error() : 0;
            error > 0) {
            outcome.status = TExitStatus::Failure;
            outcome.lines = {
                FailureLine(jobs[i], TIoError::System(TOperation::Close, jobs[i].raw, error))};
        }
        std::string text;
        for (const std::string& line : outcome.lines)
            text += "trimeld-convert: " + line + "\n";
        progressLine.Print(text);
        worst = Worse(worst, outcome.status);
        if (outcome.status == TExitStatus::Failure)
            ++failed;
        else if (outcome.warned)
            ++warned;
        else
            ++converted;
    }
    threads.clear();
    if (count > 1 && !(options.quiet && failed == 0 && warned == 0))
        progressLine.Print("trimeld-convert: " + std::to_string(count) + " files: " +
                           std::to_string(converted) + " converted, " + std::to_string(warned) +
                           " with warnings, " + std::to_string(failed) + " failed\n");
    return worst;
}

} // namespace trimeld::cli
