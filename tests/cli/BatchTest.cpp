// The command line's logic in process: which jobs the operands make, and
// what each job's outcome says and returns. Wording and exit statuses as
// the user sees them are tested through the real program in CliTest.
#include "cli/Batch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trimeld::cli {
namespace {

using test::StlBytes;
using test::TTempDir;
using test::WriteWholeFile;

// cUP holds the normal (0,0,1) and the corners (0,0,0), (1,0,0), (0,1,0). The cross product of the
// two edges from the first corner is (1,0,0)×(0,1,0) = (0,0,1), so the corner order agrees with
// the stored normal and no reading option reverses it.
constexpr TSTLFace cUP{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// Plans and jobs hold platform path strings, so each one is turned into UTF-8 before it is
// compared with the plain strings in the cases.
std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

// Each case gives operands and an optional -t folder. It expects either the (STL, RAW) pairs in
// operand order with no problem, or the problem text with no jobs at all. For example {"a.stl",
// "b.STL"} gives two jobs because the second name ends in .stl whatever its case, while {"a.stl",
// "out.txt"} gives one job whose RAW name is the second operand.
TEST(PlanJobs, OperandsMakeJobsOrAUsageProblem) {
    struct TCase {
        std::vector<std::string> operands;
        std::string target; // -t, when not empty
        std::vector<std::pair<std::string, std::string>> jobs;
        std::string problem;
    };
    const TCase cases[] = {
        {{"a.stl"}, "", {{"a.stl", "a.raw"}}, ""},
        {{"a.stl", "out.txt"}, "", {{"a.stl", "out.txt"}}, ""}, // a second name not .stl: the RAW
        {{"a.stl", "b.STL"}, "", {{"a.stl", "a.raw"}, {"b.STL", "b.raw"}}, ""},
        {{"-"}, "", {{"/dev/stdin", ""}}, ""}, // standard input to standard output
        {{"-", "x.raw"}, "", {{"/dev/stdin", "x.raw"}}, ""},
        {{"a.stl", "-"}, "", {{"a.stl", ""}}, ""},
        {{"x/a.stl", "y/b"}, "out", {{"x/a.stl", "out/a.raw"}, {"y/b", "out/b.raw"}}, ""},
        {{"a.stl"}, "out/", {{"a.stl", "out/a.raw"}}, ""},
        {{"a.stl", ""}, "", {}, "a RAW name may not be empty"},
        {{"", "b.stl"}, "", {}, "an STL name may not be empty"},
        {{"a.stl", "b.stl", "-"}, "", {}, "standard input ('-') can only be converted on its own"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.operands.front() + " ... " + c.target);
        TOptions options;
        options.operands = c.operands;
        // An empty target string stands for "no -t", so the flag and the folder are set together
        // from it.
        options.hasTargetDirectory = !c.target.empty();
        options.targetDirectory = c.target;
        const TPlan plan = PlanJobs(options);
        EXPECT_EQ(plan.problem, c.problem);
        // ASSERT rather than EXPECT: the loop below indexes plan.jobs by the expected count and
        // would read past a shorter vector.
        ASSERT_EQ(plan.jobs.size(), c.jobs.size());
        for (std::size_t i = 0; i < c.jobs.size(); ++i) {
            EXPECT_EQ(Utf8(plan.jobs[i].stl), c.jobs[i].first);
            EXPECT_EQ(Utf8(plan.jobs[i].raw), c.jobs[i].second);
            // Job i is checked against operand i. This lines up because in every case the STL
            // operand of job i sits at index i; a trailing "-" or RAW name comes after the STL
            // operands.
            EXPECT_EQ(plan.jobs[i].stlIsStdin, c.operands[i] == "-");
            EXPECT_EQ(plan.jobs[i].refusal, "");
        }
    }
}

// The files are written for real because PlanJobs looks at the disk to find collisions. With the
// four operands, n.stl's default RAW name n.raw is also an STL operand, and m.stl and m.STL both
// map to m.raw.
TEST(PlanJobs, FilesThatWouldOverwriteEachOtherAreRefused) {
    const TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    for (const char* name : {"n.stl", "n.raw", "m.stl"})
        WriteWholeFile(folder + name, StlBytes({cUP}));
    TOptions options;
    // n.stl's RAW file is the STL file n.raw; two files named m give one RAW.
    options.operands = {folder + "n.stl", folder + "n.raw", folder + "m.stl", folder + "m.STL"};
    const TPlan plan = PlanJobs(options);
    ASSERT_EQ(plan.jobs.size(), 4u);
    // Only the later of two colliding jobs is refused: job 2 (m.stl) keeps its place and job 3
    // (m.STL) carries the refusal.
    EXPECT_NE(plan.jobs[0].refusal.find("one of the STL files given; skipped"), std::string::npos);
    EXPECT_EQ(plan.jobs[1].refusal, ""); // its own RAW name is refused when it runs
    EXPECT_EQ(plan.jobs[2].refusal, "");
    EXPECT_NE(plan.jobs[3].refusal.find("like an earlier file; skipped"), std::string::npos);
}

// Each case runs a single job straight through RunJob, with no planning. It checks the status,
// whether a warning was given, and how many lines the outcome holds. Each line is matched by a
// substring because it begins with the quoted temporary folder.
TEST(RunJob, OutcomeCarriesStatusWarningAndLines) {
    const TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    WriteWholeFile(folder + "good.stl", StlBytes({cUP, cUP}));
    // Counts three facets and holds two.
    WriteWholeFile(folder + "short.stl", StlBytes({cUP, cUP}, 3));
    // A folder whose name ends in .stl makes the not-a-file failure happen on open, not on
    // reading.
    std::filesystem::create_directory(folder + "dir.stl");
    struct TCase {
        const char* name;
        bool strict;
        bool quiet;
        TExitStatus status;
        bool warned;
        std::vector<std::string> starts; // of each line, after the quoted folder
    };
    // Reading short.stl without -q gives three lines: the report, a warning and a note. -q keeps
    // only the warning, and --strict turns the same read into Damaged. The failures give one line
    // each and never count as warnings.
    const TCase cases[] = {
        {"good.stl", false, false, TExitStatus::Ok, false, {"good.stl': 2 triangles read"}},
        {"good.stl", false, true, TExitStatus::Ok, false, {}},
        {"short.stl",
         false,
         false,
         TExitStatus::Ok,
         true,
         {"short.stl': 2 triangles", "warning: ", "note: "}},
        {"short.stl", true, true, TExitStatus::Damaged, true, {"warning: "}}, // -q keeps warnings
        {"missing.stl", false, false, TExitStatus::Failure, false, {"cannot open "}},
        {"dir.stl", false, false, TExitStatus::Failure, false, {"is a folder, not an STL file"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.strict ? " --strict" : "") + (c.quiet ? " -q" : ""));
        TOptions options;
        options.strict = c.strict;
        options.quiet = c.quiet;
        TJob job;
        job.stl = platform::FromUtf8(folder + c.name);
        job.raw = platform::FromUtf8(folder + "out.raw");
        const TJobOutcome outcome = RunJob(job, options, 1);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.warned, c.warned);
        ASSERT_EQ(outcome.lines.size(), c.starts.size());
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_NE(outcome.lines[i].find(c.starts[i]), std::string::npos) << outcome.lines[i];
    }
}

// Worse ranks Ok below Damaged below Failure, and the result does not depend on the order of the
// two arguments.
TEST(ExitStatus, TheWorseOfTwoConvertedFiles) {
    using enum TExitStatus;
    EXPECT_EQ(Worse(Ok, Damaged), Damaged);
    EXPECT_EQ(Worse(Damaged, Ok), Damaged);
    EXPECT_EQ(Worse(Damaged, Failure), Failure);
    EXPECT_EQ(Worse(Failure, Damaged), Failure);
    EXPECT_EQ(Worse(Ok, Ok), Ok);
}

TEST(RunBatch, EndsWithTheWorstStatusOfItsFiles) {
    const TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    WriteWholeFile(folder + "good.stl", StlBytes({cUP}));
    WriteWholeFile(folder + "short.stl", StlBytes({cUP}, 2));
    TOptions options;
    options.quiet = true;
    options.strict = true;
    // Two jobs run at once, so the final status must come from combining the jobs, not from
    // whichever job finishes last.
    options.jobs = 2;
    options.operands = {folder + "good.stl", folder + "short.stl"};
    // A short file under --strict is damage only. In the next run the missing file adds a Failure,
    // which outranks it.
    EXPECT_EQ(RunBatch(PlanJobs(options).jobs, options), TExitStatus::Damaged);
    options.operands.push_back(folder + "missing.stl");
    EXPECT_EQ(RunBatch(PlanJobs(options).jobs, options), TExitStatus::Failure);
    options.operands = {folder + "good.stl", folder + "good.stl"}; // one RAW twice: refused
    // Two identical operands map to one RAW file. The second job is refused, and a refusal ends
    // the batch as a Failure.
    EXPECT_EQ(RunBatch(PlanJobs(options).jobs, options), TExitStatus::Failure);
    options.operands = {folder + "good.stl"};
    EXPECT_EQ(RunBatch(PlanJobs(options).jobs, options), TExitStatus::Ok);
}

} // namespace
} // namespace trimeld::cli
