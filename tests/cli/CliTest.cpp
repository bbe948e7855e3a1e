// The command-line converter through its real executable.
#include "TestSupport.h"
#include "convert/ConversionPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// environ is passed to posix_spawn so that spawned converters inherit this process's environment.
extern char** environ;

namespace trimeld {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::StlBytes;
using test::TTempDir;
using test::WriteWholeFile;

// A status of -1 marks a child that did not exit normally, for example one killed by a signal.
struct TResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Quoted wraps the argument in single quotes for the shell. Each embedded quote becomes '\''
// (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& arg) {
    std::string q = "'";
    for (const char ch : arg) {
        if (ch == '\'')
            q.append("'\\''");
        else
            q.push_back(ch);
    }
    q.push_back('\'');
    return q;
}

// Runs the converter with the arguments, optionally as another user through
// a prefix such as setpriv, or at the end of a pipeline. stdoutRedirect
// replaces the capture of standard output.
TResult RunCli(const TTempDir& dir, const std::vector<std::string>& args,
               const std::string& prefix = "", const std::string& stdoutRedirect = "") {
    // The prefix is placed in front of the program, so it may be a command ending in "&& ", "; "
    // or "| ", or an environment setting, as the callers need.
    std::string command = prefix + Quoted(TRIMELD_CLI);
    for (const auto& arg : args)
        command.append(" ").append(Quoted(arg));
    const fs::path out = dir.Path() / "stdout.txt", err = dir.Path() / "stderr.txt";
    // stdout.txt is emptied first, so a run whose standard output goes elsewhere reads back "" and
    // not a previous run's output.
    test::WriteWholeFile(out, "");
    // A custom redirect replaces the whole " >stdout.txt" part, so callers can also redirect
    // standard input or close descriptors there.
    command.append(stdoutRedirect.empty() ? " >" + Quoted(out.string()) : " " + stdoutRedirect)
        .append(" 2>")
        .append(Quoted(err.string()));
    const int raw = std::system(command.c_str());
    TResult result;
    // std::system returns a wait status; WEXITSTATUS is only meaningful when WIFEXITED holds, so
    // any other ending becomes -1.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadWholeFile(out);
    result.err = ReadWholeFile(err);
    return result;
}

// The exit status of a shell command, -1 when it did not exit.
int Sh(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Under AddressSanitizer the leak check at exit needs a thread of its own; a
// child run under a process limit would fail on the check, not on what the
// test looks at. Without a sanitizer the setting does nothing.
const char cNO_LEAK_CHECK[] = "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";

const TSTLFace cUP{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
// cLINE is the RAW line for cUP: the nine corner coordinates with six decimals each, without the
// normal, ending in CR LF. That is 9×8 digits plus 8 spaces plus 2 = 82 bytes, so two facets give
// 164.
const std::string cLINE =
    "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000\r\n";

class CliTest : public ::testing::Test {
protected:
    // The hard link and the symlink both lead to good.stl, so the same-file checks can be made
    // through names that differ. short.stl's header counts 7 facets but holds 2. In text.stl the
    // 12th line, "vertex 1 x 0", is where reading stops, after one complete facet.
    void SetUp() override {
        WriteWholeFile(dir.Path() / "good.stl", StlBytes({cUP, cUP}));
        fs::create_directory(dir.Path() / "sub");
        fs::create_hard_link(dir.Path() / "good.stl", dir.Path() / "hard.raw");
        fs::create_symlink(dir.Path() / "good.stl", dir.Path() / "soft.raw");
        WriteWholeFile(dir.Path() / "short.stl", StlBytes({cUP, cUP}, 7));
        WriteWholeFile(dir.Path() / "text.stl", "solid t\nfacet normal 0 0 1\nouter loop\n"
                                                "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                                "endloop\nendfacet\nfacet normal 0 0 1\n"
                                                "outer loop\nvertex 0 0 0\nvertex 1 x 0\n");
    }
    // Path gives the full path of an entry in this test's temporary folder; gtest builds a new
    // fixture, and so a new folder, for each test.
    std::string Path(const std::string& entry) const { return (dir.Path() / entry).string(); }
    TTempDir dir;
};

// The report line of a file, as the converter words it.
std::string Report(const std::string& stl, int count, const std::string& kind,
                   const std::string& raw, int warnings = 0) {
    // raw is passed already quoted because "standard output" appears unquoted. For example,
    // Report("a", 1, "binary", "'b'", 2) gives "trimeld-convert: 'a': 1 triangle read from binary
    // STL, written to 'b' (2 warnings)\n".
    return "trimeld-convert: '" + stl + "': " + std::to_string(count) +
           (count == 1 ? " triangle" : " triangles") + " read from " + kind + " STL, written to " +
           raw +
           (warnings == 0   ? ""
            : warnings == 1 ? " (1 warning)"
                            : " (" + std::to_string(warnings) + " warnings)") +
           "\n";
}

std::string Warning(const std::string& stl, const std::string& text) {
    return "trimeld-convert: warning: '" + stl + "': " + text + "\n";
}

// Q adds plain quotes without escaping, which matches the converter's quoting only for names that
// hold no quote or control character.
std::string Q(const std::string& name) {
    return "'" + name + "'";
}

TEST_F(CliTest, ConvertsAndReportsWhatItRead) {
    const TResult r = RunCli(dir, {Path("good.stl")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadWholeFile(Path("good.raw")), cLINE + cLINE);
    EXPECT_EQ(r.err, Report(Path("good.stl"), 2, "binary", Q(Path("good.raw"))));
    EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, ReportsWhereReadingStopped) {
    struct Case {
        std::string stl;
        std::string report;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"short.stl",
         Report(Path("short.stl"), 2, "binary", Q(Path("out.raw")), 1) +
             Warning(Path("short.stl"), "reading stopped at facet 3: Read beyond end of file; "
                                        "the 2 triangles before it were written") +
             "trimeld-convert: note: " + Q(Path("short.stl")) +
             " holds bytes for 2 facets but its header counts 7\n",
         164},
        {"text.stl",
         Report(Path("text.stl"), 1, "text", Q(Path("out.raw")), 1) +
             Warning(Path("text.stl"), "reading stopped at line 12: 'x' is not a valid floating "
                                       "point value; the 1 triangle before it was written"),
         82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stl);
        const TResult r = RunCli(dir, {Path(c.stl), Path("out.raw")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.report);
        // The triangles read before the stop are in the RAW file, not an empty or missing file.
        EXPECT_EQ(ReadWholeFile(Path("out.raw")).size(), c.bytes);
        // Under --strict the same run ends with 3 and still writes what was read.
        fs::remove(Path("out.raw"));
        EXPECT_EQ(RunCli(dir, {"--strict", Path(c.stl), Path("out.raw")}).status, 3);
        EXPECT_EQ(ReadWholeFile(Path("out.raw")).size(), c.bytes);
    }
    // A file that reads whole passes --strict, so status 3 above comes from the damage and not
    // from the option.
    EXPECT_EQ(RunCli(dir, {"--strict", Path("good.stl")}).status, 0);
}

TEST_F(CliTest, NotesTellOfFilesThatLookWrong) {
    // One byte past the last record is too little for another facet, so no note about stray
    // records is expected.
    WriteWholeFile(Path("stray.stl"), StlBytes({cUP}) + "x"); // less than a facet more: fine
    const std::string solid = "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                              "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n";
    // What follows holds no facet: the RAW file lacks nothing.
    WriteWholeFile(Path("after.stl"), solid + "\n  \nsolid again\nendsolid again\n");
    // Text after ENDSOLID that is not a solid also draws the note.
    WriteWholeFile(Path("junk.stl"), solid + "not STL\n");
    struct Case {
        std::string stl;
        std::string note; // empty: none
    };
    const Case cases[] = {
        {"stray.stl", ""},
        {"after.stl", "goes on after its ENDSOLID line; that part was not read"},
        {"junk.stl", "goes on after its ENDSOLID line; that part was not read"},
        {"good.stl", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stl);
        const TResult r = RunCli(dir, {Path(c.stl), Path("n.raw")});
        EXPECT_EQ(r.status, 0);
        // The note must be the last thing printed, since everything from its start to the end of
        // the output is compared.
        const std::size_t at = r.err.find("trimeld-convert: note: ");
        if (c.note.empty()) {
            EXPECT_EQ(at, std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.substr(at),
                      "trimeld-convert: note: " + Q(Path(c.stl)) + " " + c.note + "\n");
        }
        // With -q and --strict nothing is printed and, by the earlier check, the status is 0, so
        // notes are neither shown under -q nor treated as damage.
        EXPECT_EQ(RunCli(dir, {"-q", "--strict", Path(c.stl), Path("n.raw")}).err, "");
    }
    // The system gives no size for this file (it says 0): nothing is said of
    // the records its size would hold.
    const TResult proc = RunCli(dir, {"/proc/self/stat", Path("n.raw")});
    // A reported size of 0 must not be taken as a file too small for its records, so no note
    // appears.
    EXPECT_EQ(proc.err.find("note:"), std::string::npos) << proc.err;
}

// Each way the RAW file can differ from the file's mesh: one warning line,
// also under -q; --strict exits with 3; the option it names reads the file
// whole and the warning goes.
TEST_F(CliTest, WarningsNameWhatWasLeftOutAndTheOptionThatReadsIt) {
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                              "vertex 0 1 0\nendloop\nendfacet\n";
    const TSTLFace zero{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // A NaN normal in a binary record is where the binary reader stops, as the nan-binary case
    // expects.
    const TSTLFace nanNormal{{NAN, NAN, NAN}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // 3e38 is near the largest float, so products of these coordinates overflow. The first facet
    // already fails, hence "no triangles written".
    const TSTLFace huge{{0, 0, 1}, {0, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}};
    struct Case {
        const char* stl;
        std::string bytes;
        std::string warnings; // after "warning: 'NAME': ", one a line
        std::string cure;     // the option that reads it whole, if any
    };
    // In long.stl the header counts 1 facet but 3 records follow. In negative.stl a count of -1
    // sits in front of 2 records and nothing is read. In solids.stl the second solid's two facets
    // are left out unless --all-solids is given.
    const Case cases[] = {
        {"nan.stl", "solid t\n" + facet + "facet normal nan nan nan\n" + facet.substr(19),
         "reading stopped at line 9: 'NAN' is not a valid floating point value; the 1 triangle "
         "before it was written; --winding=opposite reads past it",
         "--winding=opposite"},
        {"nan-binary.stl", StlBytes({cUP, nanNormal}),
         "reading stopped at facet 2: Invalid floating point operation; the 1 triangle before "
         "it was written; --winding=opposite reads past it",
         "--winding=opposite"},
        {"huge.stl", StlBytes({huge, cUP}),
         "reading stopped at facet 1: Floating point overflow; no triangles written; "
         "--winding=file reads past it",
         "--winding=file"},
        {"empty.stl", "", "the file is empty; no triangles written", ""},
        {"tiny.stl", "tiny",
         "the file has 4 bytes, fewer than the 84 of a binary STL header; no triangles written",
         ""},
        {"long.stl", StlBytes({cUP, cUP, cUP}, 1),
         "its header counts 1 facet but it holds 3 whole facet records; the 2 after the count "
         "were not read",
         ""},
        {"negative.stl", StlBytes({cUP, cUP}, -1),
         "its header's facet count is negative (-1) but it holds 2 whole facet records; none "
         "was read",
         ""},
        {"solids.stl",
         "solid a\n" + facet + "endsolid a\nsolid b\n" + facet + facet + "endsolid b\n",
         "1 more solid with 2 facets follows the first ENDSOLID line and was not read; "
         "--all-solids reads it",
         "--all-solids"},
        {"blank-first.stl", " solid t\n" + facet + facet + "endsolid t\n",
         "reading stopped at facet 1: Floating point overflow; no triangles written\n"
         "read as binary STL, but it looks like text STL: it starts with \"solid\" and its "
         "header's count of 1869573220 facets does not fit its size; --kind=text reads it",
         "--kind=text"},
        {"zero.stl", StlBytes({zero, cUP, zero}),
         "2 facets were written reversed because the stored normal is zero or perpendicular "
         "to the corners; --winding=opposite keeps their order",
         "--winding=opposite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stl);
        WriteWholeFile(Path(c.stl), c.bytes);
        std::string lines;
        // The expected text is split at each '\n' into one warning line apiece. std::min turns the
        // npos of the last piece into the string's end, and from = end + 1 then ends the loop.
        for (std::size_t from = 0; from < c.warnings.size();) {
            const std::size_t end = std::min(c.warnings.find('\n', from), c.warnings.size());
            lines += Warning(Path(c.stl), c.warnings.substr(from, end - from));
            from = end + 1;
        }
        const TResult plain = RunCli(dir, {Path(c.stl), Path("w.raw")});
        EXPECT_EQ(plain.status, 0);
        // The first line of a plain run is the report, so it is skipped. Only a prefix is compared
        // because a note may follow the warnings.
        EXPECT_EQ(plain.err.substr(plain.err.find('\n') + 1).substr(0, lines.size()), lines);
        const TResult quiet = RunCli(dir, {"-q", Path(c.stl), Path("w.raw")});
        EXPECT_EQ(quiet.status, 0);
        // Under -q the report line goes but the warnings stay, so the output is exactly the
        // warning lines.
        EXPECT_EQ(quiet.err, lines);
        EXPECT_EQ(RunCli(dir, {"-q", "--strict", Path(c.stl), Path("w.raw")}).status, 3);
        // With the option a warning names, the same file reads whole, so --strict passes and
        // nothing is printed.
        if (!c.cure.empty()) {
            const TResult cured =
                RunCli(dir, {"-q", "--strict", c.cure, Path(c.stl), Path("w.raw")});
            EXPECT_EQ(cured.status, 0);
            EXPECT_EQ(cured.err, "");
        }
    }
}

// mixed.stl holds one facet with a zero normal and one whose normal (0,0,-1) runs against its
// counter-clockwise corners. reversed is cUP's line with the corners in the order third, second,
// first.
TEST_F(CliTest, ReadingOptionsReachTheReader) {
    const TSTLFace zero{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const TSTLFace against{{0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    WriteWholeFile(Path("mixed.stl"), StlBytes({zero, against}));
    const std::string reversed =
        "0.000000 1.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 0.000000\r\n";
    struct Case {
        std::vector<std::string> options;
        std::string raw;
    };
    // The default behaves like --winding=normal and reverses both facets. --winding=opposite keeps
    // the zero-normal facet and reverses the other, and --winding=file keeps both as stored.
    // --kind=text reads a binary file as text, finds no solid line and writes nothing.
    const Case cases[] = {
        {{}, reversed + reversed},
        {{"--winding=normal"}, reversed + reversed},
        {{"--winding", "opposite"}, cLINE + reversed},
        {{"--winding=file"}, cLINE + cLINE},
        {{"--winding=file", "--kind=binary"}, cLINE + cLINE},
        {{"--kind=text"}, ""}, // no SOLID line: nothing is read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        std::vector<std::string> args = c.options;
        args.push_back(Path("mixed.stl"));
        args.push_back(Path("m.raw"));
        EXPECT_EQ(RunCli(dir, args).status, 0);
        EXPECT_EQ(ReadWholeFile(Path("m.raw")), c.raw);
    }
    // Read as text by choice, a file that is not text is a warning.
    const TResult asText =
        RunCli(dir, {"-q", "--strict", "--kind=text", Path("mixed.stl"), Path("m.raw")});
    // Forcing text on a binary file is damage, so --strict ends with 3.
    EXPECT_EQ(asText.status, 3);
    EXPECT_EQ(asText.err, Warning(Path("mixed.stl"), "read as text STL, but its first line is not "
                                                     "a \"solid\" line; no triangles written"));
    // Option values are matched case-sensitively, so "Normal" is rejected like "inside". Each
    // usage error ends with status 2 and the "Try" line.
    for (const auto& [args, problem] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--winding=inside", "a"}, "invalid winding 'inside': give normal, opposite or file"},
             {{"--winding=Normal", "a"}, "invalid winding 'Normal': give normal, opposite or file"},
             {{"--kind=ascii", "a"}, "invalid kind 'ascii': give auto, binary or text"},
             {{"a", "--kind"}, "option '--kind' requires an argument"},
         }) {
        SCOPED_TRACE(problem);
        const TResult r = RunCli(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trimeld-convert: " + problem +
                             "\nTry 'trimeld-convert --help' for more information.\n");
    }
}

// The named corpus files warn of what their RAW file lacks, and the options
// read them as other readers do; every other file converts without a word
// under -q --strict.
TEST_F(CliTest, CorpusFilesWarnExactlyWhereTheRawFileDiffers) {
    // CorpusMissing gives a reason when the sample corpus is not present, and the test is skipped
    // rather than failed.
    if (const auto missing = test::CorpusMissing())
        GTEST_SKIP() << *missing;
    struct Case {
        const char* file;
        std::vector<std::string> warnings; // the start of each warning, after the name
        std::vector<std::string> cure;     // options that read the whole mesh
        // triangles is the number of RAW lines expected after the cure, counted by their line
        // ends.
        int triangles;                     // then
    };
    const Case cases[] = {
        {"assimp_Wuson.stl", {"3732 facets were written reversed"}, {"--winding=opposite"}, 3732},
        {"cura_anycubic_vyper_platform.stl",
         {"612 facets were written reversed"},
         {"--winding=opposite"},
         612},
        {"stlmodels_wrongNormals.ascii.stl",
         {"4 facets were written reversed"},
         {"--winding=opposite"},
         4},
        {"prusa_A250_bed.stl", {"8 facets were written reversed"}, {"--winding=opposite"}, 12},
        {"openfoam_heatedDuct.stl",
         {"7 more solids with 34 facets follow the first ENDSOLID line"},
         {"--all-solids"},
         44},
        {"trimesh_multibody.stl",
         {"1 more solid with 20 facets follows the first ENDSOLID line"},
         {"--all-solids"},
         32},
        {"numpystl_Cube_ascii.stl",
         {"reading stopped at facet 1: Floating point overflow; no triangles written\n",
          "read as binary STL, but it looks like text STL"},
         {"--kind=text"},
         12},
        {"openscad_issue945e.stl",
         {"reading stopped at line 114: 'NAN' is not a valid floating point value; the 16 "
          "triangles before it were written; --winding=opposite reads past it"},
         {"--winding=opposite"},
         94},
        {"openscad_toomanyvertices.stl", {"reading stopped at line 91: End of Loop"}, {}, 0},
        {"stlmodels_incorrectFaceCounter.bin.stl", {"reading stopped at facet 5"}, {}, 0},
        {"stlmodels_multiWordName.bin.stl", {"reading stopped at facet 2"}, {}, 0},
        {"openscad_empty.stl", {"the file is empty"}, {}, 0},
        {"openscad_empty2.stl", {"the file has 46 bytes"}, {}, 0},
    };
    // Every corpus file not named in the cases must convert silently. The final count of 27 pins
    // the number of such files, so adding a corpus file changes it.
    std::size_t quietFiles = 0;
    for (const auto& entry : fs::directory_iterator(test::CorpusDir())) {
        const std::string name = entry.path().filename().string();
        // Markdown files in the corpus folder are not STL files and are skipped.
        if (entry.path().extension() == ".md")
            continue;
        SCOPED_TRACE(name);
        const Case* named = nullptr;
        for (const Case& c : cases)
            if (name == c.file)
                named = &c;
        // -q hides the report, so the output holds nothing but warnings, which can be matched line
        // by line.
        const TResult r = RunCli(dir, {"-q", "--strict", entry.path().string(), Path("c.raw")});
        if (named == nullptr) {
            ++quietFiles;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 3);
        std::size_t at = 0;
        // Each expected start must sit at the start of a line. at then moves past the next
        // newline. A start that itself ends in "\n", as in the text-looking binary case, is found
        // by the same search.
        for (const std::string& start : named->warnings) {
            const std::string line =
                "trimeld-convert: warning: " + Q(entry.path().string()) + ": " + start;
            EXPECT_EQ(r.err.substr(at, line.size()), line);
            at = r.err.find('\n', at) + 1;
        }
        // at equals the output's size only when no lines follow the ones listed.
        EXPECT_EQ(at, r.err.size()) << r.err;
        if (named->cure.empty())
            continue;
        std::vector<std::string> args = {"-q", "--strict"};
        args.insert(args.end(), named->cure.begin(), named->cure.end());
        args.insert(args.end(), {entry.path().string(), Path("c.raw")});
        const TResult cured = RunCli(dir, args);
        EXPECT_EQ(cured.status, 0);
        EXPECT_EQ(cured.err, "");
        const std::string raw = ReadWholeFile(Path("c.raw"));
        // Each RAW line ends in "\r\n", so counting '\n' counts triangles.
        EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), named->triangles);
    }
    EXPECT_EQ(quietFiles, 27u);
}

TEST_F(CliTest, DashReadsStandardInputAndWritesStandardOutput) {
    const TResult out = RunCli(dir, {"-q", Path("good.stl"), "-"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, cLINE + cLINE);
    EXPECT_EQ(out.err, "");
    // A RAW operand of "-" writes to standard output and never creates a file named "-".
    EXPECT_FALSE(fs::exists(Path("-")));
    for (const std::string stl : {"good.stl", "text.stl"}) {
        SCOPED_TRACE(stl);
        ASSERT_EQ(RunCli(dir, {"-q", Path(stl), Path("file.raw")}).status, 0);
        // The default RAW name of standard input is standard output.
        const TResult in = RunCli(dir, {"-"}, "cat " + Q(Path(stl)) + " | ");
        EXPECT_EQ(in.out, ReadWholeFile(Path("file.raw")));
        // rfind with position 0 is a starts-with check: the report names "standard input" instead
        // of a path.
        EXPECT_EQ(in.err.rfind("trimeld-convert: standard input: ", 0), 0u) << in.err;
        EXPECT_NE(in.err.find("written to standard output"), std::string::npos);
        EXPECT_EQ(RunCli(dir, {"-", Path("in.raw")}, "cat " + Q(Path(stl)) + " | ").status, 0);
        EXPECT_EQ(ReadWholeFile(Path("in.raw")), ReadWholeFile(Path("file.raw")));
    }
}

TEST_F(CliTest, OptionsGoAnywhereAndDashDashEndsThem) {
    EXPECT_EQ(RunCli(dir, {Path("good.stl"), Path("o.raw"), "-q"}).err, "");
    EXPECT_EQ(ReadWholeFile(Path("o.raw")), cLINE + cLINE);
    EXPECT_EQ(
        RunCli(dir, {Path("good.stl"), "--block-size", "128", Path("p.raw"), "--quiet"}).status, 0);
    EXPECT_EQ(ReadWholeFile(Path("p.raw")), cLINE + cLINE);
    // After "--" a name that looks like an option is a name.
    WriteWholeFile(dir.Path() / "-q.stl", StlBytes({cUP}));
    // The command runs from inside the folder, so the names in the report are the relative ones
    // given.
    const TResult r = RunCli(dir, {"--", "-q.stl"}, "cd " + Q(dir.Path().string()) + " && ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Report("-q.stl", 1, "binary", "'-q.raw'"));
    EXPECT_EQ(ReadWholeFile(dir.Path() / "-q.raw"), cLINE);
}

// 128 and 1048576 are the lowest and highest block sizes the usage message allows.
TEST_F(CliTest, BlockSizeDoesNotChangeTheOutput) {
    for (const char* size : {"128", "1000", "1048576"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(RunCli(dir, {"--block-size", size, Path("good.stl"), Path("b.raw")}).status, 0);
        EXPECT_EQ(ReadWholeFile(Path("b.raw")), cLINE + cLINE);
    }
}

TEST_F(CliTest, WrongUsageExitsWith2AndNamesTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // "12k" is refused because the size is a plain number of bytes. The empty-name cases show that
    // the check applies to every position, including after -t.
    const Case cases[] = {
        {{}, "missing STL file operand"},
        {{"--nope", "a"}, "unrecognized option '--nope'"},
        {{"-x", "a"}, "invalid option -- 'x'"},
        {{"a", "-j"}, "option requires an argument -- 'j'"},
        {{"a", "--block-size"}, "option '--block-size' requires an argument"},
        {{"--block-size", "127", "a"},
         "invalid block size '127': give a number of bytes from 128 to 1048576"},
        {{"--block-size", "12k", "a"},
         "invalid block size '12k': give a number of bytes from 128 to 1048576"},
        {{"-j", "0", "a"}, "invalid number of jobs '0': give a number from 1 to 1024"},
        {{"a.stl", "b.stl", "-"}, "standard input ('-') can only be converted on its own"},
        // An empty name would stand for a standard stream.
        {{""}, "an STL name may not be empty"},
        {{"", "a.raw"}, "an STL name may not be empty"},
        {{"a.stl", ""}, "a RAW name may not be empty"},
        {{"a.stl", "", "b.stl"}, "an STL name may not be empty"},
        {{"-t", "out", "a.stl", ""}, "an STL name may not be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const TResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "trimeld-convert: " + c.problem +
                             "\nTry 'trimeld-convert --help' for more information.\n");
    }
    for (const char* help : {"--help", "-h"}) {
        const TResult r = RunCli(dir, {Path("good.stl"), help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: trimeld-convert [OPTION]... STL [RAW]", 0), 0u);
        // The help option is honoured even after an operand, and then no conversion runs.
        EXPECT_FALSE(fs::exists(Path("good.raw"))); // help does no work
    }
    // The form of GNU programs: name and version, copyright, licence.
    EXPECT_EQ(RunCli(dir, {"--version"}).out,
              "trimeld-convert (Trimeld) 1.0.0.0\n"
              "Copyright (C) 2026 Trimeld contributors\n"
              "License MIT: the MIT License <https://opensource.org/licenses/MIT>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
    // Help that cannot be written is no success.
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        // /dev/full fails every write with "No space left on device", so a help or version text
        // that cannot be written ends with status 1.
        const TResult r = RunCli(dir, {option}, "", ">/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "trimeld-convert: cannot write standard output: No space left on device\n");
    }
}

TEST_F(CliTest, FailuresNameTheFileAndTheCause) {
    // A single name component of 300 bytes is longer than common Linux file systems allow, so
    // creating it fails with "File name too long".
    const std::string longRaw = Path("") + std::string(300, 'r');
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // ".//hard.raw" and "sub/../hard.raw" lead to the hard link, which is good.stl's own file. The
    // same-file check goes by the file reached, not by the spelling, and also follows the symlink
    // soft.raw.
    const Case cases[] = {
        {{Path("missing.stl"), Path("x.raw")},
         "cannot open " + Q(Path("missing.stl")) + ": No such file or directory"},
        {{dir.Path().string(), Path("x.raw")},
         Q(dir.Path().string()) + " is a folder, not an STL file"},
        {{Path("good.stl"), Path("no/folder.raw")},
         "cannot create " + Q(Path("no/folder.raw")) + ": No such file or directory"},
        {{Path("good.stl"), Path("sub")}, "cannot create " + Q(Path("sub")) + ": Is a directory"},
        {{Path("good.stl"), longRaw}, "cannot create " + Q(longRaw) + ": File name too long"},
        {{Path("good.stl"), "/dev/full"}, "cannot write '/dev/full': No space left on device"},
        {{"-q", Path("good.stl"), "/dev/full"},
         "cannot write '/dev/full': No space left on device"},
        {{"/proc/self/mem", Path("x.raw")}, "cannot read '/proc/self/mem': Input/output error"},
        {{Path("good.stl"), "   "}, "'   ': a RAW name may not be blank"},
        {{Path("good.stl"), Path(".//hard.raw")},
         Q(Path(".//hard.raw")) + " is the STL file itself; give another RAW name"},
        {{Path("good.stl"), Path("sub/../hard.raw")},
         Q(Path("sub/../hard.raw")) + " is the STL file itself; give another RAW name"},
        {{Path("good.stl"), Path("hard.raw")},
         Q(Path("hard.raw")) + " is the STL file itself; give another RAW name"},
        {{Path("good.stl"), Path("soft.raw")},
         Q(Path("soft.raw")) + " is the STL file itself; give another RAW name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const TResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "trimeld-convert: " + c.message + "\n");
    }
    // None of the failures touched the STL file or left an x.raw behind.
    EXPECT_EQ(ReadWholeFile(Path("good.stl")), StlBytes({cUP, cUP}));
    EXPECT_FALSE(fs::exists(Path("x.raw")));
}

// Three jobs run at once, yet the lines come out in operand order. The batch ends with 1 because a
// failure outranks the two files that only warned, and the summary counts all four.
TEST_F(CliTest, BatchGoesOnPastFailuresAndEndsWithTheWorstStatus) {
    fs::create_directory(Path("out"));
    const TResult r = RunCli(dir, {"-j", "3", "-t", Path("out"), Path("good.stl"),
                                   Path("missing.stl"), Path("short.stl"), Path("text.stl")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              Report(Path("good.stl"), 2, "binary", Q(Path("out/good.raw"))) +
                  "trimeld-convert: cannot open " + Q(Path("missing.stl")) +
                  ": No such file or directory\n" +
                  Report(Path("short.stl"), 2, "binary", Q(Path("out/short.raw")), 1) +
                  Warning(Path("short.stl"), "reading stopped at facet 3: Read beyond end of "
                                             "file; the 2 triangles before it were written") +
                  "trimeld-convert: note: " + Q(Path("short.stl")) +
                  " holds bytes for 2 facets but its header counts 7\n" +
                  Report(Path("text.stl"), 1, "text", Q(Path("out/text.raw")), 1) +
                  Warning(Path("text.stl"), "reading stopped at line 12: 'x' is not a valid "
                                            "floating point value; the 1 triangle before it "
                                            "was written") +
                  "trimeld-convert: 4 files: 1 converted, 2 with warnings, 1 failed\n");
    EXPECT_EQ(ReadWholeFile(Path("out/good.raw")), cLINE + cLINE);
    EXPECT_FALSE(fs::exists(Path("out/missing.raw")));
    // Without a failure, damage under --strict gives 3; the same lines with one job.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Without a failed file, the short and text files give 3 under --strict and 0 without it. Two
    // identical operands fail because the second would write into the first one's RAW file.
    const Case cases[] = {
        {{"-q", "--strict", Path("good.stl"), Path("short.stl"), Path("text.stl")}, 3},
        {{"-q", Path("good.stl"), Path("short.stl"), Path("text.stl")}, 0},
        {{"-q", Path("good.stl"), Path("good.stl")}, 1}, // the second would overwrite the first
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunCli(dir, c.args).status, c.status);
    // Beside each file, one at a time: the same bytes.
    const TResult one =
        RunCli(dir, {"-j", "1", Path("good.stl"), Path("short.stl"), Path("text.stl")});
    // One job at a time beside each file gives the same bytes as three jobs into the target
    // folder.
    EXPECT_EQ(ReadWholeFile(Path("short.raw")), ReadWholeFile(Path("out/short.raw")));
    EXPECT_EQ(ReadWholeFile(Path("text.raw")), ReadWholeFile(Path("out/text.raw")));
    EXPECT_EQ(one.err.substr(one.err.rfind("trimeld-convert: 3 files")),
              "trimeld-convert: 3 files: 1 converted, 2 with warnings, 0 failed\n");
    // A -t that names a regular file stops the batch with status 1 before any conversion.
    const TResult notFolder = RunCli(dir, {"-t", Path("good.stl"), Path("text.stl")});
    EXPECT_EQ(notFolder.status, 1);
    EXPECT_EQ(notFolder.err,
              "trimeld-convert: target " + Q(Path("good.stl")) + " is not a folder\n");
}

TEST_F(CliTest, BatchNeverWritesOverItsOwnInputsOrTwiceIntoOneFile) {
    fs::create_directory(Path("out"));
    WriteWholeFile(Path("a.stl"), StlBytes({cUP}));
    WriteWholeFile(Path("b.stl"), StlBytes({cUP, cUP}));
    const std::string a = StlBytes({cUP}), b = StlBytes({cUP, cUP});
    struct Case {
        const char* what;
        // "hard" makes a.raw a hard link to b.stl. Otherwise the first entry is a symlink whose
        // target, the second entry, is resolved from the link's own folder, so "b.raw" under out/
        // means out/b.raw.
        std::vector<std::string> links; // a link's name and what it leads to; "hard": a.raw
        std::vector<std::string> args;
        std::string refused;                                    // the line of the refused file
        std::vector<std::pair<std::string, std::string>> files; // what each holds afterwards
    };
    // In the last case out/a.raw leads to out/b.raw, so a.stl's RAW file and b.stl's are one file.
    // b.stl, the later one, is refused, and the file holds a.stl's single line.
    const Case cases[] = {
        {"a RAW name that is an STL operand's name",
         {},
         {Path("a.stl"), Path("b.stl"), Path("a.raw")},
         Q(Path("a.stl")) + " would be written to " + Q(Path("a.raw")) +
             ", one of the STL files given; skipped",
         {{"a.raw", a}, {"b.raw", cLINE + cLINE}}},
        {"a hard link to another operand",
         {"hard", "b.stl"},
         {Path("a.stl"), Path("b.stl")},
         Q(Path("a.stl")) + " would be written to " + Q(Path("a.raw")) +
             ", one of the STL files given; skipped",
         {{"b.stl", b}, {"b.raw", cLINE + cLINE}}},
        {"a link in the target folder to another operand",
         {"out/a.raw", "../b.stl"},
         {"-t", Path("out"), Path("a.stl"), Path("b.stl")},
         Q(Path("a.stl")) + " would be written to " + Q(Path("out/a.raw")) +
             ", one of the STL files given; skipped",
         {{"b.stl", b}, {"out/b.raw", cLINE + cLINE}}},
        {"a link in the target folder to another file's RAW name",
         {"out/a.raw", "b.raw"},
         {"-t", Path("out"), Path("a.stl"), Path("b.stl")},
         Q(Path("b.stl")) + " would be written to " + Q(Path("out/b.raw")) +
             " like an earlier file; skipped",
         {{"out/b.raw", cLINE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftovers of the previous case are removed, so each case starts with only the links it
        // sets up.
        for (const char* old : {"a.raw", "b.raw", "out/a.raw", "out/b.raw"})
            fs::remove(Path(old));
        if (c.links.empty())
            WriteWholeFile(Path("a.raw"), a); // an STL file, whatever its name
        else if (c.links[0] == "hard")
            fs::create_hard_link(Path(c.links[1]), Path("a.raw"));
        else
            fs::create_symlink(c.links[1], Path(c.links[0]));
        // Every case ends with 1 because one file is refused, while the other file in each case is
        // still converted.
        const TResult r = RunCli(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("trimeld-convert: " + c.refused + "\n"), std::string::npos) << r.err;
        for (const auto& [file, bytes] : c.files)
            EXPECT_EQ(ReadWholeFile(Path(file)), bytes) << file;
    }
}

// Names with a newline, an escape character or a carriage return are printed in the shell's $'...'
// form, so each message stays on one line and the raw control bytes never reach the terminal.
TEST_F(CliTest, NamesWithControlCharactersStayOnOneLineAndPassNoSequence) {
    WriteWholeFile(Path("a\nb.stl"), StlBytes({cUP}));
    WriteWholeFile(Path("\x1b[2J.stl"), StlBytes({cUP}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"a\nb.stl"},
         0,
         "trimeld-convert: 'a'$'\\n''b.stl': 1 triangle read from binary STL, written to "
         "'a'$'\\n''b.raw'\n"},
        {{"-t", ".", "\x1b[2J.stl", "gone\r.stl"},
         1,
         "trimeld-convert: $'\\033''[2J.stl': 1 triangle read from binary STL, written to "
         "'./'$'\\033''[2J.raw'\n"
         "trimeld-convert: cannot open 'gone'$'\\r''.stl': No such file or directory\n"
         "trimeld-convert: 2 files: 1 converted, 0 with warnings, 1 failed\n"},
        {{"-t", "no\ndir", "a\nb.stl"},
         1,
         "trimeld-convert: target 'no'$'\\n''dir' is not a folder: No such file or directory\n"},
        {{"--block-size", "\x1b[31m", "a.stl"},
         2,
         "trimeld-convert: invalid block size $'\\033''[31m': give a number of bytes from 128 to "
         "1048576\nTry 'trimeld-convert --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // The converter runs from inside the folder, so names appear in messages exactly as given.
        const TResult r = RunCli(dir, c.args, "cd " + Quoted(dir.Path().string()) + " && ");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // The converted file itself is written under its real name, newline included.
    EXPECT_EQ(ReadWholeFile(Path("a\nb.raw")), cLINE);
}

// Two names ending in .stl, in any case, are both STL files, so the second is converted and not
// overwritten as a RAW file.
TEST_F(CliTest, TwoNamesEndingInStlAreTwoStlFiles) {
    // As a wildcard would hand them over: the second is not overwritten.
    WriteWholeFile(Path("second.StL"), StlBytes({cUP}));
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), Path("second.StL")}).status, 0);
    EXPECT_EQ(ReadWholeFile(Path("second.StL")), StlBytes({cUP}));
    EXPECT_EQ(ReadWholeFile(Path("second.raw")), cLINE);
    EXPECT_EQ(ReadWholeFile(Path("good.raw")), cLINE + cLINE);
}

TEST_F(CliTest, OutputReplacesTheOldFileOnlyOnSuccess) {
    WriteWholeFile(Path("keep.raw"), "old");
    // Mode 640 is set so that keeping the old file's permissions can be told apart from the
    // defaults of a new file.
    fs::permissions(Path("keep.raw"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A failed run leaves the old file exactly as it was, and nothing else.
    EXPECT_EQ(RunCli(dir, {"/proc/self/mem", Path("keep.raw")}).status, 1);
    // The old contents survive a failed read, so the output is not written into the old file as it
    // goes.
    EXPECT_EQ(ReadWholeFile(Path("keep.raw")), "old");
    // A successful one replaces it and keeps its permissions.
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), Path("keep.raw")}).status, 0);
    EXPECT_EQ(ReadWholeFile(Path("keep.raw")), cLINE + cLINE);
    EXPECT_EQ(fs::status(Path("keep.raw")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A new file gets the permissions of a new file.
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), Path("new.raw")}, "umask 027; ").status, 0);
    // Under umask 027 a new file gets 0666 & ~027 = 0640, the same bits as keep.raw above.
    EXPECT_EQ(fs::status(Path("new.raw")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A link is written through: its target gets the lines, the link stays.
    WriteWholeFile(Path("target.raw"), "old");
    // link.raw is a symlink to target.raw. Writing through it must leave the link a link and put
    // the lines into its target.
    fs::create_symlink(Path("target.raw"), Path("link.raw"));
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), Path("link.raw")}).status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("link.raw")));
    EXPECT_EQ(ReadWholeFile(Path("target.raw")), cLINE + cLINE);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    // Any name starting with '.' is taken as a leftover temporary file.
    for (const std::string& name : names)
        EXPECT_NE(name.front(), '.') << "temporary file left: " << name;
}

// When descriptor 0, 1 or 2 is closed at start, the next file opened would take that number, and
// messages written to it could land in a RAW file. 3000 facets per file keep two jobs busy long
// enough for their openings to overlap.
TEST_F(CliTest, ClosedStandardDescriptorsNeverBecomeRawFiles) {
    std::vector<TSTLFace> many(3000, cUP);
    const std::string expected = [&] {
        std::string lines;
        for (std::size_t i = 0; i < many.size(); ++i)
            lines += cLINE;
        return lines;
    }();
    for (const char* name : {"s1.stl", "s2.stl", "s3.stl"})
        WriteWholeFile(Path(name), StlBytes(many));
    const std::string command = Quoted(TRIMELD_CLI) + " -j 2 " + Quoted(Path("s1.stl")) + " " +
                                Quoted(Path("s2.stl")) + " " + Quoted(Path("s3.stl"));
    for (const std::string closed : {"2>&-", "1>&- 2>&-", "0<&- 1>&- 2>&-"}) {
        SCOPED_TRACE(closed);
        // Which file would get descriptor 2 depends on timing: several rounds.
        for (int round = 0; round < 8; ++round) {
            const int raw = std::system((command + " " + closed).c_str());
            // Closed descriptors must not fail the run; status 0 and exact contents are both
            // required.
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
            for (const char* name : {"s1.raw", "s2.raw", "s3.raw"})
                EXPECT_TRUE(ReadWholeFile(Path(name)) == expected) << name << " round " << round;
        }
    }
}

TEST_F(CliTest, FileSizeLimitFailsTheFileWithAMessage) {
    // 100 facets give 8200 bytes of RAW lines, far more than the 512 bytes that "ulimit -f 1"
    // allows.
    WriteWholeFile(Path("big.stl"), StlBytes(std::vector<TSTLFace>(100, cUP)));
    WriteWholeFile(Path("big.raw"), "old");
    // ulimit -f counts blocks of 512 bytes; the RAW file needs 16.
    const TResult r = RunCli(dir, {Path("big.stl"), Path("big.raw")}, "ulimit -f 1; ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trimeld-convert: cannot write " + Q(Path("big.raw")) + ": File too large\n");
    // The write failure happens after the old file's contents were last seen and leaves them
    // untouched.
    EXPECT_EQ(ReadWholeFile(Path("big.raw")), "old");
    // Standard output, redirected to stdout.txt under the same limit, fails the same way and is
    // reported by its own name.
    const TResult out = RunCli(dir, {Path("big.stl"), "-"}, "ulimit -f 1; ");
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "trimeld-convert: cannot write standard output: File too large\n");
}

// Starts a program without a shell, so that a signal reaches it. stdinFd,
// when given, becomes its standard input.
pid_t SpawnProgram(std::string program, const std::vector<std::string>& args,
                   const std::string& errFile, int stdinFd = -1) {
    std::vector<char*> argv;
    argv.push_back(program.data());
    // argv needs mutable char pointers, so the arguments are copied into strings that stay alive
    // until posix_spawn has returned.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard error is redirected, to errFile, so messages can be read after the child ends.
    // Standard output stays with the test process.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // When stdinFd is given, the child's descriptor 0 is a duplicate of it.
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Starts the converter without a shell.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile, int stdinFd = -1) {
    return SpawnProgram(TRIMELD_CLI, args, errFile, stdinFd);
}

// The exit status of a spawned converter, or -1 after killing it when it
// has not ended within the time.
int WaitFor(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The child is polled with WNOHANG every millisecond. After the limit it is killed and reaped,
    // so no zombie is left and the caller sees -1.
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CliTest, StandardInputIsReadThroughItsDescriptorFromWhereItStands) {
    const std::string expected = cLINE + cLINE;
    // Read from the current offset, not from the start of the file.
    WriteWholeFile(Path("skip.stl"), std::string(100, '\0') + StlBytes({cUP, cUP}));
    // The shell group shares one standard input. head consumes the 100 zero bytes in front, and
    // the converter must start reading at the offset it finds, not at byte 0.
    const TResult skipped =
        RunCli(dir, {"-", Path("skip.raw")}, "{ head -c 100 >/dev/null; ",
               "; } <" + Quoted(Path("skip.stl")) + " >" + Quoted(Path("stdout.txt")));
    EXPECT_EQ(skipped.status, 0);
    EXPECT_EQ(ReadWholeFile(Path("skip.raw")), expected);
    // A socket, which no name opens again.
    int pair[2];
    // SOCK_CLOEXEC keeps the test's end of the pair out of the child. Its dup2 onto descriptor 0
    // yields a descriptor without close-on-exec, so only the reading end is inherited, and closing
    // pair[1] here gives the child end of file.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t pid = Spawn({"-", Path("socket.raw")}, Path("err.txt"), pair[0]);
    ::close(pair[0]);
    const std::string bytes = StlBytes({cUP, cUP});
    EXPECT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(pair[1]);
    // The child's standard error is printed on failure to show why it failed.
    EXPECT_EQ(WaitFor(pid), 0) << ReadWholeFile(Path("err.txt"));
    EXPECT_EQ(ReadWholeFile(Path("socket.raw")), expected);
}

// Why a command cannot run in a mount namespace of its own with /proc
// hidden, or nothing when it can.
std::optional<std::string> NoPrivateProc() {
    // The mount runs in a private mount namespace and hides /proc only from the command started
    // there; "test ! -e /proc/self" confirms that it really is hidden.
    if (Sh("unshare -m sh -c 'mount -t tmpfs none /proc && test ! -e /proc/self' 2>/dev/null") != 0)
        return "unshare -m with a tmpfs over /proc is not permitted here";
    return std::nullopt;
}

// As NoPrivateProc, for a converter that runs to its end: under
// AddressSanitizer, whose runtime reads its options from /proc and whose leak
// check at exit needs it, such a run fails whatever the converter did.
std::optional<std::string> NoRunWithoutProc() {
#ifdef __SANITIZE_ADDRESS__
    return "the sanitizer's runtime cannot finish a run without /proc";
#else
    return NoPrivateProc();
#endif
}

// Following sh -c, the first argument after the script becomes $0 and the rest $@, so the quoted
// converter path and its arguments appended by RunCli run with /proc hidden.
const char cWITHOUT_PROC[] = "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' ";

TEST_F(CliTest, StandardInputNeedsNoProcFileSystem) {
    if (const auto why = NoRunWithoutProc())
        GTEST_SKIP() << *why;
    // Both operands are "-", so the converter reads standard input and writes standard output with
    // no /proc to look descriptors up in.
    const TResult r = RunCli(dir, {"-", "-"}, cWITHOUT_PROC,
                             ">" + Quoted(Path("noproc.raw")) + " <" + Quoted(Path("good.stl")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(Path("noproc.raw")), cLINE + cLINE);
}

// The writer thread opens the FIFO and blocks until a reader opens it, then writes two facets at
// once. If the converter opened the FIFO more than once, a first opening could take the writer and
// its bytes. 200 rounds are run because the outcome depends on timing.
TEST_F(CliTest, FifoBehindALinkLosesNothingOfAWaitingWriter) {
    ASSERT_EQ(::mkfifo(Path("in.fifo").c_str(), 0600), 0);
    fs::create_symlink(Path("in.fifo"), Path("link.stl"));
    const std::string bytes = StlBytes({cUP, cUP});
    // A writer that finds no reader would be killed by SIGPIPE.
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored for the rounds, so a failed write shows up as an errno in writeError
    // instead of killing the test process.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> writeError{0};
        std::thread writer([&] {
            const int fd = ::open(Path("in.fifo").c_str(), O_WRONLY); // waits for a reader
            // errno is set by whichever of the two calls failed. A write that returns fewer bytes
            // than asked is not caught here, but the RAW comparison below catches it.
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) < 0)
                writeError = errno;
            if (fd >= 0)
                ::close(fd);
        });
        // Give the writer time to be waiting in its open.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The STL name is the symlink, so the converter reaches the FIFO only through the link.
        const pid_t pid = Spawn({"-q", Path("link.stl"), Path("fifo.raw")}, Path("err.txt"));
        const int status = WaitFor(pid, std::chrono::seconds(3));
        // A writer still waiting for a reader (none came) is let go.
        const int release = ::open(Path("in.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        // A non-blocking read open lets a writer still blocked in its open finish. Without it,
        // join would never return.
        writer.join();
        if (release >= 0)
            ::close(release);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(writeError, 0);
        EXPECT_EQ(ReadWholeFile(Path("fifo.raw")), cLINE + cLINE);
        // Stopping after the first failure keeps a broken converter from costing 200 timeouts of 3
        // seconds each.
        if (status != 0 || writeError != 0)
            break; // one loss tells it; each would wait out its time
    }
    // The earlier SIGPIPE disposition is put back for the rest of the tests.
    std::signal(SIGPIPE, before);
}

TEST_F(CliTest, InterruptedRunLeavesTheOldFileAndNoTemporaryFile) {
    WriteWholeFile(Path("out.raw"), "old");
    ASSERT_EQ(::mkfifo(Path("in.fifo").c_str(), 0600), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The converter opens the FIFO for reading and waits for a writer, which the open below
        // provides.
        const pid_t pid = Spawn({Path("in.fifo"), Path("out.raw")}, Path("err.txt"));
        ASSERT_GT(pid, 0);
        // Half a mesh, then the writer keeps the FIFO open: the run waits for more.
        const int fd = ::open(Path("in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // 4000 records make a binary file of 84 + 4000×50 = 200084 bytes. The first 100000 are
        // sent and the FIFO is held open, so the converter blocks waiting for the rest.
        const std::string half = StlBytes(std::vector<TSTLFace>(4000, cUP)).substr(0, 100000);
        ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        // Once the pipe has been drained the converter is inside its run.
        for (int spin = 0; spin < 1000; ++spin) {
            int pending = 0;
            // FIONREAD gives the bytes still unread in the FIFO. Zero means the converter has
            // taken the piece. The check gives up after 1000 tries of 5 ms each.
            if (::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fd);
        // The converter must end by the signal itself, not by an ordinary exit, and must leave
        // out.raw with its old contents.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(ReadWholeFile(Path("out.raw")), "old");
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// 20000 facets and 30000 facets give RAW files of different sizes and lines. a.raw and b.raw are
// converted first to serve as references.
TEST_F(CliTest, ConcurrentRunsOnOneRawFileLeaveOneCompleteOutput) {
    std::vector<TSTLFace> many(20000, cUP),
        other(30000, {{0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    WriteWholeFile(Path("a.stl"), StlBytes(many));
    WriteWholeFile(Path("b.stl"), StlBytes(other));
    ASSERT_EQ(RunCli(dir, {"-q", Path("a.stl"), Path("a.raw")}).status, 0);
    ASSERT_EQ(RunCli(dir, {"-q", Path("b.stl"), Path("b.raw")}).status, 0);
    for (int round = 0; round < 5; ++round) {
        // Both runs write both.raw at once in 128-byte blocks, so pieces would interleave if
        // either wrote into the shared file as it went. The result must equal one complete output
        // or the other.
        const pid_t a =
            Spawn({"--block-size", "128", Path("a.stl"), Path("both.raw")}, Path("ea.txt"));
        const pid_t b =
            Spawn({"--block-size", "128", Path("b.stl"), Path("both.raw")}, Path("eb.txt"));
        int sa = 0, sb = 0;
        ::waitpid(a, &sa, 0);
        ::waitpid(b, &sb, 0);
        EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0 && WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
        const std::string both = ReadWholeFile(Path("both.raw"));
        EXPECT_TRUE(both == ReadWholeFile(Path("a.raw")) || both == ReadWholeFile(Path("b.raw")))
            << "a mixture of " << both.size() << " bytes";
    }
}

// Runs as the unprivileged user nobody when the test runs as root, since
// root reads and writes any file. Returns the prefix, or nullopt when that is
// impossible (no setpriv, or a converter that nobody may run).
std::optional<std::string> AsUnprivileged(const TTempDir& dir) {
    // A process that is not root has no way around permissions, so an empty prefix is returned and
    // it runs as itself.
    if (::geteuid() != 0)
        return "";
    const std::string prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    // nobody must reach the converter itself: a checkout under a private home
    // folder keeps it out.
    if (std::system((prefix + "test -x " + Quoted(TRIMELD_CLI) + " 2>/dev/null").c_str()) != 0)
        return std::nullopt;
    // Mode 0777 on the temporary folder lets nobody create and replace files in it.
    fs::permissions(dir.Path(), fs::perms::all);
    return prefix;
}

TEST_F(CliTest, WhatAnUnprivilegedUserMayNotTouchStaysAsItWas) {
    const auto prefix = AsUnprivileged(dir);
    if (!prefix)
        GTEST_SKIP() << "running as root, and nobody cannot run the converter here";
    WriteWholeFile(Path("locked.raw"), "keep");
    // locked.raw is read-only for everyone.
    fs::permissions(Path("locked.raw"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(Path("ro"));
    WriteWholeFile(Path("ro/old.raw"), "keep");
    fs::permissions(Path("ro/old.raw"), fs::perms::all);
    // ro is owned by root with mode 755. nobody can neither create new.raw nor replace old.raw
    // there, even though old.raw itself is mode 0777.
    fs::permissions(Path("ro"), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    WriteWholeFile(Path("secret.stl"), StlBytes({cUP}));
    // secret.stl has mode 0, so nobody cannot open it, and secret.raw must stay as it was.
    fs::permissions(Path("secret.stl"), fs::perms::none);
    WriteWholeFile(Path("secret.raw"), "keep");
    fs::permissions(Path("secret.raw"), fs::perms::all);
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string raw;
    };
    const Case cases[] = {
        {{Path("good.stl"), Path("locked.raw")},
         "cannot create " + Q(Path("locked.raw")) + ": Permission denied",
         "locked.raw"},
        {{Path("good.stl"), Path("ro/new.raw")},
         "cannot create " + Q(Path("ro/new.raw")) + ": Permission denied",
         ""},
        {{Path("good.stl"), Path("ro/old.raw")},
         "cannot create " + Q(Path("ro/old.raw")) + ": Permission denied",
         "ro/old.raw"},
        {{Path("secret.stl")},
         "cannot open " + Q(Path("secret.stl")) + ": Permission denied",
         "secret.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const TResult r = RunCli(dir, c.args, *prefix);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "trimeld-convert: " + c.message + "\n");
        if (!c.raw.empty()) {
            EXPECT_EQ(ReadWholeFile(Path(c.raw)), "keep");
        }
    }
    // A refused creation leaves no file at all.
    EXPECT_FALSE(fs::exists(Path("ro/new.raw")));
}

TEST_F(CliTest, NoThreadToBeHadStillConvertsEveryFile) {
    const auto prefix = AsUnprivileged(dir);
    if (!prefix)
        GTEST_SKIP() << "running as root, and nobody cannot run the converter here";
    // A process limit binds only a user without the privilege to pass it.
    if (prefix->empty())
        GTEST_SKIP() << "no other user to run as: the limit would count this user's processes";
    const std::vector<TSTLFace> many(3000, cUP);
    std::string expected;
    for (std::size_t i = 0; i < many.size(); ++i)
        expected += cLINE;
    for (const char* name : {"n1.stl", "n2.stl", "n3.stl"})
        WriteWholeFile(Path(name), StlBytes(many));
    // processes is passed to prlimit --nproc, which limits every process and thread of the user.
    // threads becomes the TRIMELD_THREADS setting of the run, so each case asks for more threads
    // than the limit leaves room for.
    struct Case {
        int processes; // the user's limit; the converter itself is one
        const char* threads;
        const char* jobs;
        std::size_t files;
    };
    const Case cases[] = {
        {1, "1", "1", 1}, {1, "4", "1", 1}, {1, "4", "2", 3},
        {2, "4", "2", 3}, {3, "4", "4", 3}, {4, "2", "2", 3},
    };
    const std::string names[] = {"n1", "n2", "n3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes, " + c.threads + " threads, -j " +
                     c.jobs + ", " + std::to_string(c.files) + " files");
        std::vector<std::string> args = {"-j", c.jobs};
        for (std::size_t f = 0; f < c.files; ++f) {
            fs::remove(Path(names[f] + ".raw"));
            args.push_back(Path(names[f] + ".stl"));
        }
        // cNO_LEAK_CHECK keeps a sanitized build's leak check from failing under the limit.
        const TResult r = RunCli(dir, args,
                                 *prefix + cNO_LEAK_CHECK + "TRIMELD_THREADS=" + c.threads +
                                     " prlimit --nproc=" + std::to_string(c.processes) + " ");
        EXPECT_EQ(r.status, 0) << r.err;
        // An uncaught exception at thread creation would print a report containing "terminate";
        // the conversion must carry on with fewer threads instead.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        for (std::size_t f = 0; f < c.files; ++f)
            EXPECT_TRUE(ReadWholeFile(Path(names[f] + ".raw")) == expected) << names[f];
    }
}

TEST_F(CliTest, PipesAndFifosConvertLikeFiles) {
    for (const std::string stl : {"good.stl", "short.stl", "text.stl"}) {
        SCOPED_TRACE(stl);
        ASSERT_EQ(RunCli(dir, {"-q", Path(stl), Path("file.raw")}).status, 0);
        // The file's own conversion gives the reference bytes, and every conversion below must
        // match them.
        const std::string expected = ReadWholeFile(Path("file.raw"));
        ASSERT_FALSE(expected.empty());
        // A pipe that hands the bytes over in small pieces.
        const std::string slowCat = "dd bs=7 status=none if=" + Quoted(Path(stl)) + " | ";
        // dd with bs=7 passes 7 bytes at a time, so the reader must gather records across many
        // short reads.
        const TResult piped = RunCli(dir, {"/dev/stdin", Path("pipe.raw")}, slowCat);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(ReadWholeFile(Path("pipe.raw")), expected);
        const TResult fromFile = RunCli(dir, {Path(stl), Path("pipe.raw")});
        // The same report; only a file's size can tell more.
        const auto firstLine = [](const std::string& err) {
            // The STL names differ ("/dev/stdin" versus the path), so only the text from "
            // triangle" to the end of the first line is compared: count, kind and RAW name.
            const std::size_t from = err.find(" triangle");
            return err.substr(from, err.find('\n') - from);
        };
        EXPECT_EQ(firstLine(piped.err), firstLine(fromFile.err));
        // A FIFO with its writer started first.
        fs::remove(Path("fifo"));
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
        // The subshell starts cat in the background, so its open of the FIFO is already waiting
        // when the converter opens the FIFO.
        const std::string feed =
            "(cat " + Quoted(Path(stl)) + " >" + Quoted(Path("fifo")) + " &) ; ";
        EXPECT_EQ(RunCli(dir, {"-q", Path("fifo"), Path("fifo.raw")}, feed).status, 0);
        EXPECT_EQ(ReadWholeFile(Path("fifo.raw")), expected);
    }
}

TEST_F(CliTest, SystemFailuresAreFailuresNotDamage) {
    // Reading a process's own memory at address 0 fails in the kernel.
    const TResult r = RunCli(dir, {"/proc/self/mem", Path("mem.raw")});
    // A failed read of the input is status 1, a failure, not 3, the status for a damaged file.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trimeld-convert: cannot read '/proc/self/mem': Input/output error\n");
    // A failed run leaves no RAW file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(Path("mem.raw")));
}

TEST_F(CliTest, StandardOutputOnTheStlFileIsRefused) {
    // "1<>" opens good.stl read-write without truncating, and "1>>" appends. Either way standard
    // output is the STL file itself, which must be refused before anything is written.
    for (const std::string redirect : {"1<>", "1>>"}) {
        SCOPED_TRACE(redirect);
        const TResult r =
            RunCli(dir, {Path("good.stl"), "-"}, "", redirect + Quoted(Path("good.stl")));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err,
            "trimeld-convert: standard output is the STL file itself; give another RAW name\n");
        // good.stl still holds its two facets.
        EXPECT_EQ(ReadWholeFile(Path("good.stl")), StlBytes({cUP, cUP}));
    }
    // Standard output on another file is written as usual.
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), "-"}, "", ">" + Quoted(Path("o.raw"))).status,
              0);
    // Standard output pointing at any other file is written normally.
    EXPECT_EQ(ReadWholeFile(Path("o.raw")), cLINE + cLINE);
}

TEST_F(CliTest, DescriptorNamesAreWrittenInPlaceLikeDash) {
    const std::string cli = Quoted(TRIMELD_CLI) + " -q " + Quoted(Path("good.stl"));
    // Every command runs from inside the folder, so the relative names in the redirections resolve
    // there.
    const auto in = [&](const std::string& command) {
        return Sh("cd " + Quoted(dir.Path().string()) + " && " + command);
    };
    // Appended to, in order, as with "-": nothing that was there is lost.
    WriteWholeFile(Path("all.raw"), "HEADER\n");
    // These names are written in place like "-". With ">>" each run appends, so the three runs
    // give HEADER and six lines in order.
    EXPECT_EQ(in(cli + " /dev/stdout >>all.raw"), 0);
    EXPECT_EQ(in(cli + " /proc/self/fd/1 >>all.raw"), 0);
    EXPECT_EQ(in(cli + " /dev/fd/3 3>>all.raw"), 0);
    EXPECT_EQ(ReadWholeFile(Path("all.raw")),
              "HEADER\n" + cLINE + cLINE + cLINE + cLINE + cLINE + cLINE);
    WriteWholeFile(Path("build.log"), "log\n");
    // /dev/stderr leads to descriptor 2, here appended to build.log. The lines follow its earlier
    // contents, and with -q no messages mix in.
    EXPECT_EQ(in(cli + " /dev/stderr 2>>build.log"), 0);
    EXPECT_EQ(ReadWholeFile(Path("build.log")), "log\n" + cLINE + cLINE);
    // A pipe as standard output.
    EXPECT_EQ(in(cli + " /dev/stdout | wc -c >count.txt"), 0);
    // 164 is two lines of 82 bytes.
    EXPECT_EQ(ReadWholeFile(Path("count.txt")), "164\n");
    // The same file check still applies, and a closed descriptor is no file.
    const TResult same =
        RunCli(dir, {Path("good.stl"), "/dev/stdout"}, "", ">>" + Quoted(Path("good.stl")));
    // "/dev/stdout" appended onto good.stl is caught by the same-file check and named as given.
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err,
              "trimeld-convert: '/dev/stdout' is the STL file itself; give another RAW name\n");
    EXPECT_EQ(ReadWholeFile(Path("good.stl")), StlBytes({cUP, cUP}));
    // Descriptor 7 is closed, so "/dev/fd/7" leads nowhere and creating it fails with "Bad file
    // descriptor".
    const TResult closed = RunCli(dir, {Path("good.stl"), "/dev/fd/7"}, "", ">/dev/null 7>&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "trimeld-convert: cannot create '/dev/fd/7': Bad file descriptor\n");
    // No dot-named temporary files are left behind by the writes through descriptor names.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Sets a kernel setting for the life of the object and restores it after.
class TSysctl {
public:
    // path is declared before before, so it is initialized first and can be read in before's
    // initializer.
    TSysctl(const std::string& setting, const std::string& value)
        : path("/proc/sys/" + setting), before(ReadWholeFile(path)) {
        WriteWholeFile(path, value);
        // /proc/sys files read back with a trailing newline. Any other read-back means the kernel
        // refused or changed the value.
        applied = ReadWholeFile(path) == value + "\n";
    }
    // The value saved before the change is written back when the object is destroyed, whatever the
    // test did.
    ~TSysctl() { WriteWholeFile(path, before); }
    TSysctl(const TSysctl&) = delete;
    TSysctl& operator=(const TSysctl&) = delete;
    [[nodiscard]] bool Applied() const { return applied; }

private:
    std::string path;
    std::string before;
    bool applied = false;
};

// Two users that are neither root nor anyone on the machine.
constexpr uid_t cUSER_A = 64001, cUSER_B = 64002;
// setpriv switches to the numeric user and the group of the same number, and drops all
// supplementary groups.
std::string As(uid_t user) {
    return "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
           " --clear-groups ";
}

// With fs.protected_symlinks set to 1, the kernel lets a symlink in a sticky, world-writable
// folder be followed only by its owner or the folder's owner. The converter run as user A must
// keep that rule when it writes through the name.
TEST_F(CliTest, SharedStickyFolderKeepsTheKernelsProtection) {
    // Only root can change owners and set the kernel setting.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users and to set fs.protected_symlinks";
    if (Sh(As(cUSER_A) + "test -x " + Quoted(TRIMELD_CLI) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "another user cannot run the converter from this checkout";
    const TSysctl protectedLinks("fs/protected_symlinks", "1");
    if (!protectedLinks.Applied())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    // The parent folder is opened to all so that user A can reach drop and home.
    fs::permissions(dir.Path(), fs::perms::all);
    fs::create_directory(Path("home"));
    fs::create_directory(Path("drop"));
    // drop is world-writable with the sticky bit, so users may not remove or rename each other's
    // entries in it.
    fs::permissions(Path("drop"), fs::perms::all | fs::perms::sticky_bit);
    // lchown gives ownership to the symlink itself, not to the file it leads to.
    const auto own = [](const std::string& path, uid_t user) {
        ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
    };
    own(Path("home"), cUSER_A);
    WriteWholeFile(Path("home/precious.txt"), "precious");
    WriteWholeFile(Path("home/mine.txt"), "mine");
    own(Path("home/precious.txt"), cUSER_A);
    own(Path("home/mine.txt"), cUSER_A);
    // B plants a link to A's file and leaves a file anyone may write; A has a
    // link of its own.
    fs::create_symlink(Path("home/precious.txt"), Path("drop/out.raw"));
    // out.raw is user B's link to user A's precious.txt. The kernel must stop A from following it.
    own(Path("drop/out.raw"), cUSER_B);
    // b.raw is user B's file, writable by anyone, in the sticky folder.
    WriteWholeFile(Path("drop/b.raw"), "b's");
    fs::permissions(Path("drop/b.raw"), fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::group_write |
                                            fs::perms::others_read | fs::perms::others_write);
    own(Path("drop/b.raw"), cUSER_B);
    // mine.raw is user A's own link, which A may follow, so the lines reach home/mine.txt.
    fs::create_symlink(Path("home/mine.txt"), Path("drop/mine.raw"));
    own(Path("drop/mine.raw"), cUSER_A);
    // The shell itself is also refused the planted link, which shows the kernel setting is in
    // effect before the converter is tried.
    ASSERT_NE(Sh(As(cUSER_A) + "sh -c 'echo x >" + Quoted(Path("drop/out.raw")) + "' 2>/dev/null"),
              0)
        << "the shell itself may follow the planted link";

    struct Case {
        std::string raw;
        std::string message; // empty: converted
    };
    // The expected errors differ: the planted link fails with "Permission denied" and B's file
    // with "Operation not permitted". A's own link and a new name both convert.
    const Case cases[] = {
        {"drop/out.raw", "cannot create " + Q(Path("drop/out.raw")) + ": Permission denied"},
        {"drop/b.raw", "cannot create " + Q(Path("drop/b.raw")) + ": Operation not permitted"},
        {"drop/mine.raw", ""},
        {"drop/new.raw", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const TResult r = RunCli(dir, {"-q", Path("good.stl"), Path(c.raw)}, As(cUSER_A));
        EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.message.empty() ? "" : "trimeld-convert: " + c.message + "\n");
    }
    // A's precious file and B's file are unchanged, and both links are still links.
    EXPECT_EQ(ReadWholeFile(Path("home/precious.txt")), "precious");
    EXPECT_EQ(ReadWholeFile(Path("drop/b.raw")), "b's");
    EXPECT_TRUE(fs::is_symlink(Path("drop/out.raw")));
    EXPECT_TRUE(fs::is_symlink(Path("drop/mine.raw")));
    EXPECT_EQ(ReadWholeFile(Path("home/mine.txt")), cLINE + cLINE);
    EXPECT_EQ(ReadWholeFile(Path("drop/new.raw")), cLINE + cLINE);
}

TEST_F(CliTest, WithoutProcFilesAreStillReplacedSafely) {
    if (const auto why = NoRunWithoutProc())
        GTEST_SKIP() << *why;
    for (const char* round : {"new", "replacing"}) {
        SCOPED_TRACE(round);
        // The first round creates out.raw and the second replaces it, both with /proc hidden.
        const TResult r = RunCli(dir, {Path("good.stl"), Path("out.raw")}, cWITHOUT_PROC);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, Report(Path("good.stl"), 2, "binary", Q(Path("out.raw"))));
        EXPECT_EQ(ReadWholeFile(Path("out.raw")), cLINE + cLINE);
    }
    // "/dev/stdout" must work without /proc too.
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), "/dev/stdout"}, cWITHOUT_PROC).out,
              cLINE + cLINE);
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(CliTest, ReplacedFileKeepsOwnerGroupAclAndAttributes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the old file another owner";
    const std::string old = Quoted(Path("old.raw"));
    WriteWholeFile(Path("old.raw"), "old");
    // The old file is owned by user A with group B and mode 640, so keeping owner, group and mode
    // can be checked.
    ASSERT_EQ(::chown(Path("old.raw").c_str(), cUSER_A, cUSER_B), 0);
    fs::permissions(Path("old.raw"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The ACL grants nobody read and write. A file system or tool without ACLs skips the test.
    if (Sh("setfacl -m u:nobody:rw " + old + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
    if (Sh("setfattr -n user.origin -v scanner " + old + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no setfattr, or no user attributes on this file system";
    // second.raw shares old.raw's file and shows, after the run, whether old.raw was rewritten in
    // place or replaced by a new file.
    fs::create_hard_link(Path("old.raw"), Path("second.raw"));
    // facts lists the ACL, the user attributes and the mode bits of old.raw. Equal text before and
    // after means the replacement kept all three.
    const auto facts = [&] {
        Sh("cd " + Quoted(dir.Path().string()) +
           " && { getfacl old.raw; getfattr -d old.raw; stat -c %a old.raw; } >facts.txt 2>&1");
        return ReadWholeFile(Path("facts.txt"));
    };
    const std::string before = facts();
    ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
    ASSERT_NE(before.find("user.origin=\"scanner\""), std::string::npos) << before;
    // The ACL's mask shows as the group bits: 660, while the group may only read.
    ASSERT_NE(before.find("group::r--"), std::string::npos) << before;
    // The converter runs as root here, so it is able to give the new file the old owner and group.
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), Path("old.raw")}).status, 0);
    EXPECT_EQ(ReadWholeFile(Path("old.raw")), cLINE + cLINE);
    EXPECT_EQ(facts(), before);
    // A hard link keeps the old content: the name gets a new file.
    EXPECT_EQ(ReadWholeFile(Path("second.raw")), "old");
    // Another user cannot give a file away, but keeps a group it belongs to.
    if (Sh(As(cUSER_A) + "test -x " + Quoted(TRIMELD_CLI) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "another user cannot run the converter from this checkout";
    // mine belongs to user A, and A replaces a file there whose group, B, A belongs to.
    fs::create_directory(Path("mine"));
    ASSERT_EQ(::chown(Path("mine").c_str(), cUSER_A, cUSER_A), 0);
    fs::permissions(dir.Path(), fs::perms::all);
    WriteWholeFile(Path("mine/shared.raw"), "old");
    ASSERT_EQ(::chown(Path("mine/shared.raw").c_str(), cUSER_A, cUSER_B), 0);
    // "--clear-groups" is 14 characters long. It is swapped for "--groups=64002", so user A runs
    // with group B as a supplementary group.
    const std::string member = As(cUSER_A).replace(As(cUSER_A).find("--clear-groups"), 14,
                                                   "--groups=" + std::to_string(cUSER_B));
    EXPECT_EQ(RunCli(dir, {"-q", Path("good.stl"), Path("mine/shared.raw")}, member).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(Path("mine/shared.raw").c_str(), &st), 0);
    EXPECT_EQ(ReadWholeFile(Path("mine/shared.raw")), cLINE + cLINE);
    // The new file keeps user A as its owner and group B, which A was allowed to keep.
    EXPECT_EQ(st.st_uid, cUSER_A);
    EXPECT_EQ(st.st_gid, cUSER_B);
}

TEST_F(CliTest, InterruptsAtRandomMomentsLeaveNoTemporaryFile) {
    fs::create_directory(Path("in"));
    std::vector<std::string> args = {"-q", "-j", "2", "-t", Path("out")};
    const std::string small = StlBytes({cUP});
    // 3000 one-facet files keep a batch running long enough for signals to arrive at many
    // different stages.
    for (int i = 0; i < 3000; ++i) {
        const std::string name = Path("in/" + std::to_string(i) + ".stl");
        WriteWholeFile(name, small);
        args.push_back(name);
    }
    // Rounds with named temporary files run in a mount namespace with /proc hidden. They are
    // skipped where that is not permitted.
    const std::optional<std::string> noProc = NoPrivateProc();
    std::random_device seed;
    // The seed appears in each trace, so a failing sequence of delays can be replayed.
    const unsigned start = seed();
    std::mt19937 random(start);
    // Unnamed temporary files, then named ones (what a file system without
    // unnamed files gets), which only the signal handler can remove.
    for (const bool named : {false, true}) {
        if (named && noProc) {
            std::printf("named temporary files not tried: %s\n", noProc->c_str());
            continue;
        }
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        for (int round = 0; round < 50; ++round) {
            // Each signal is used in turn, and the delay is 0 to 99 ms.
            const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[round % 3];
            const int delay = static_cast<int>(random() % 100);
            // Named files in every round of a hundred jobs at once, too.
            const std::string jobs = named && round % 2 == 1 ? "100" : "2";
            SCOPED_TRACE("seed " + std::to_string(start) + ", round " + std::to_string(round) +
                         ", " + std::to_string(delay) + " ms, -j " + jobs +
                         (named ? ", named" : ""));
            std::vector<std::string> argv = args;
            // Index 2 is the "-j" value in args. It is replaced before the unshare arguments are
            // put in front, which would shift it.
            argv[2] = jobs;
            if (named)
                argv.insert(argv.begin(),
                            {"-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
                             TRIMELD_CLI});
            // Named rounds run through unshare, with the same sh -c script as cWITHOUT_PROC, so
            // the converter runs with /proc hidden.
            const pid_t pid = named ? SpawnProgram("/usr/bin/unshare", argv, Path("err.txt"))
                                    : Spawn(argv, Path("err.txt"));
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ::kill(pid, signal);
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A run that finished before the signal arrived is also accepted, if it exited with 0.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << status;
            // Any dot-named entry left in out is a temporary file that survived the interrupt.
            std::size_t left = 0;
            for (const auto& entry : fs::directory_iterator(Path("out")))
                left += entry.path().filename().string().front() == '.';
            ASSERT_EQ(left, 0u);
        }
    }
}

TEST_F(CliTest, FilesOfABatchTakeTheirPlacesWithoutWaitingForEarlierOnes) {
    // A large file first, then many small ones that finish long before it:
    // had they all waited for it, each holding descriptors, a small limit
    // on open files would fail them.
    fs::create_directory(Path("in"));
    fs::create_directory(Path("out"));
    std::vector<std::string> args = {"-q", "-j", "2", "-t", Path("out")};
    // 300000 facets make the first file take far longer than the 300 small ones after it.
    WriteWholeFile(Path("in/0.stl"), StlBytes(std::vector<TSTLFace>(300000, cUP)));
    args.push_back(Path("in/0.stl"));
    for (int i = 1; i <= 300; ++i) {
        const std::string name = Path("in/" + std::to_string(i) + ".stl");
        WriteWholeFile(name, StlBytes({cUP}));
        // Each small file's RAW name already exists, so every small job replaces an old file, not
        // just creates one.
        WriteWholeFile(Path("out/" + std::to_string(i) + ".raw"), "old");
        args.push_back(name);
    }
    // "ulimit -n 64" caps open descriptors. With two jobs, one of them stuck on the large file,
    // the 300 small files must finish and give up their descriptors as they go.
    const TResult r = RunCli(dir, args, "ulimit -n 64; ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (int i = 1; i <= 300; ++i)
        ASSERT_EQ(ReadWholeFile(Path("out/" + std::to_string(i) + ".raw")), cLINE) << i;
}

// Runs a shell command while feeding the FIFO a binary STL of facets in
// three pieces: a batch of facets at once, the next one after more than a
// second (when a progress line is due), the rest a little later. Returns
// the command's exit status.
int RunFeedingFifo(const std::string& command, const std::string& fifo, std::size_t facets) {
    // The command runs on another thread while this thread writes the FIFO. run.get() then waits
    // for its status.
    auto run = std::async(std::launch::async, [&command] { return Sh(command); });
    const std::string bytes = StlBytes(std::vector<TSTLFace>(facets, cUP));
    // One piece is cBATCH_FACETS records. The header plus one piece comes first, and the second
    // piece follows after a pause.
    const std::size_t batch = detail::cBATCH_FACETS * cFACET_RECORD_LEN;
    // Without a reader the open fails at once; a converter that never opens
    // the FIFO must fail the test, not hang it.
    int fd = -1;
    for (int wait = 0; wait < 2000 && fd < 0; ++wait) {
        // A non-blocking write open fails at once while no reader has the FIFO open. It is retried
        // every 5 ms, up to 2000 times, about 10 s.
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // With a reader present, the flags are cleared so the writes below block until the converter
    // takes the data.
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        const auto before = std::signal(SIGPIPE, SIG_IGN);
        const std::size_t ends[] = {cBINARY_HEADER_LEN + batch, cBINARY_HEADER_LEN + 2 * batch,
                                    bytes.size()};
        std::size_t from = 0;
        for (const std::size_t end : ends) {
            // Before the second piece, from is 84 + batch, which is not above 1.5 × batch for any
            // batch of two or more records, so the pause is 1200 ms, long enough for a progress
            // line. Before the third piece from is 84 + 2 × batch, so the pause is 300 ms.
            if (from > 0)
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(from > batch * 3 / 2 ? 300 : 1200));
            // SIGPIPE is ignored, so a converter that has closed the FIFO makes this write fail
            // and the loop stop; it is not killed.
            if (::write(fd, bytes.data() + from, end - from) != static_cast<ssize_t>(end - from))
                break;
            from = end;
        }
        ::close(fd);
        std::signal(SIGPIPE, before);
    }
    // A converter that never opened the FIFO fails the test here, after the command has been
    // waited for.
    EXPECT_GE(fd, 0) << "the converter never opened " << fifo;
    return run.get();
}

// What a terminal shows without the progress line: each drawing ("\r", the
// line, "\x1b[K") and each erasing ("\r\x1b[K") taken out, the lines a
// drawing held kept in drawings, and CR LF as LF. Fails the test when text
// follows a drawing that was not erased, or the output ends on one.
std::string WithoutProgressLine(const std::string& out, std::vector<std::string>& drawings) {
    std::string text;
    bool shown = false;
    // For example "\rabc\x1b[K" records the drawing "abc" and sets shown. A following "\r\x1b[K"
    // erases it and clears shown, and only the text after that reaches the result.
    for (std::size_t at = 0; at < out.size();) {
        if (out[at] == '\r') {
            // The search for the erase sequence is limited to the end of the current line, so a
            // later line's sequence is never taken for this one.
            const std::size_t end = std::min(out.find_first_of("\r\n", at + 1), out.size());
            const std::size_t erase =
                std::string_view(out).substr(at + 1, end - at - 1).find("\x1b[K");
            if (erase != std::string::npos) {
                // An erase at offset 0 is the plain "\r\x1b[K" erasing; anything longer is a
                // drawing whose text is kept.
                shown = erase > 0;
                if (shown)
                    drawings.push_back(out.substr(at + 1, erase));
                // Skips the carriage return, the drawn text and the three bytes of "\x1b[K".
                at += 1 + erase + 3;
                continue;
            }
            // A CR directly followed by LF is a terminal line end, and only the LF is kept.
            if (end == at + 1 && out[end] == '\n') {
                ++at; // the terminal's line end
                continue;
            }
        }
        // Any other byte arriving while a drawing is on screen would print over it, so this is a
        // failure.
        if (shown) {
            ADD_FAILURE() << "text over the progress line at " << at << ": " << out;
            return text;
        }
        text += out[at++];
    }
    // The output must not end with a drawing still shown.
    EXPECT_FALSE(shown) << "the progress line was left on the terminal";
    return text;
}

TEST_F(CliTest, ProgressLineOnATerminalOnlyAndErasedBeforeEveryLine) {
    ASSERT_EQ(::mkfifo(Path("in.stl").c_str(), 0600), 0);
    WriteWholeFile(Path("small.stl"), StlBytes({cUP}));
    fs::create_directory(Path("out"));
    // 2 × cBATCH_FACETS + 100 facets is just over the first two pieces RunFeedingFifo sends, so
    // the third piece holds the last 100.
    const std::size_t facets = 2 * detail::cBATCH_FACETS + 100;
    const int count = static_cast<int>(facets);
    const std::string report = Report(Path("in.stl"), count, "binary", Q(Path("in.raw")));
    const std::string single[] = {Path("in.stl"), Path("in.raw")};
    struct Case {
        std::vector<std::string> args;
        bool terminal;       // standard error (and output) on a terminal
        std::string line;    // how the progress line starts; empty: none is drawn
        std::string printed; // what is printed besides
    };
    const std::string fifoLine = Q(Path("in.stl")) + ": ";
    // Progress is drawn on a terminal unless --no-progress or -q is given, and --progress forces
    // it even with -q or off a terminal. When RAW lines go to the terminal no line is drawn. In a
    // batch the line starts with a file count.
    const Case cases[] = {
        {{single[0], single[1]}, true, fifoLine, report},
        {{"--no-progress", single[0], single[1]}, true, "", report},
        {{"-q", single[0], single[1]}, true, "", ""},
        {{single[0], single[1]}, false, "", report},
        {{"--progress", single[0], single[1]}, false, fifoLine, report},
        {{"--progress", "-q", single[0], single[1]}, true, fifoLine, ""},
        // The RAW lines themselves go to the terminal: no line over them.
        {{single[0], "-"}, true, "", ""},
        {{"-j", "2", "-t", Path("out"), Path("small.stl"), Path("in.stl")},
         true,
         "1 of 2 files, ",
         Report(Path("small.stl"), 1, "binary", Q(Path("out/small.raw"))) +
             Report(Path("in.stl"), count, "binary", Q(Path("out/in.raw"))) +
             "trimeld-convert: 2 files: 2 converted, 0 with warnings, 0 failed\n"},
    };
    for (const Case& c : cases) {
        std::string command = Quoted(TRIMELD_CLI);
        for (const std::string& arg : c.args)
            command.append(" ").append(Quoted(arg));
        SCOPED_TRACE(command + (c.terminal ? " on a terminal" : ""));
        const std::string out = Path("out.txt");
        // script gives the command a pseudo-terminal and writes what it shows into out, standard
        // error included. Off a terminal, only standard error is kept.
        command = c.terminal ? "script -qec " + Quoted(command) + " /dev/null </dev/null >" +
                                   Quoted(out) + " 2>&1"
                             : command + " </dev/null >/dev/null 2>" + Quoted(out);
        ASSERT_EQ(RunFeedingFifo(command, Path("in.stl"), facets), 0) << ReadWholeFile(out);
        std::vector<std::string> drawings;
        const std::string shown = WithoutProgressLine(ReadWholeFile(out), drawings);
        // Only the case whose second argument is "-" sends RAW lines to the terminal. They come
        // first, so only the tail of the output is compared with the report.
        if (c.args[1] == "-") {
            const std::string toOutput = Report(Path("in.stl"), count, "binary", "standard output");
            ASSERT_GE(shown.size(), toOutput.size());
            EXPECT_EQ(shown.substr(shown.size() - toOutput.size()), toOutput);
        } else {
            EXPECT_EQ(shown, c.printed);
        }
        if (c.line.empty()) {
            EXPECT_EQ(drawings, std::vector<std::string>());
        } else {
            // Only the start of the first drawing is checked, since the rest of it depends on
            // timing.
            ASSERT_FALSE(drawings.empty());
            EXPECT_EQ(drawings.front().substr(0, c.line.size()), c.line) << drawings.front();
        }
    }
}

} // namespace
} // namespace trimeld
