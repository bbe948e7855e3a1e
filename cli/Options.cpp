/*
 * Turns the command line into a TOptions and a TParsed action, using getopt_long with long and
 * short options. Every usage problem is printed on standard error by UsageError and ends parsing
 * at once with a Stop action carrying TExitStatus::Usage. --help and --version are only recorded
 * while scanning, so any bad option anywhere in argv still takes precedence. Worse ranks exit
 * statuses so a batch can report the worst one, and PrintLine prefixes every message with the
 * program name.
 */
#include "cli/Options.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include <getopt.h>
#include <unistd.h>

#include "platform/Console.h"
#include "platform/Unicode.h"

namespace trimeld::cli {
namespace {

constexpr char cPROGRAM[] = "trimeld-convert";
// Bounds for --block-size, both inclusive, checked by ParseNumber; the default cDEFAULT_BLOCK
// (65536) lies between them.
constexpr std::size_t cMIN_BLOCK = 128;
constexpr std::size_t cMAX_BLOCK = 1024 * 1024;
// Inclusive upper bound for -j; the lower bound passed is 1, so the 0 of TOptions::jobs (one job
// per processor) can only come from the default, never from the command line.
constexpr unsigned cMAX_JOBS = 1024;

// HelpText returns exactly this text, and ProgramMain writes it to standard output.
constexpr char cHELP[] =
    "Usage: trimeld-convert [OPTION]... STL [RAW]\n"
    "  or:  trimeld-convert [OPTION]... STL STL...\n"
    "  or:  trimeld-convert [OPTION]... -t DIRECTORY STL...\n"
    "Convert binary or text STL files into RAW files: one triangle per line,\n"
    "nine fixed-point coordinates separated by blanks, CR LF line ends.\n"
    "\n"
    "In the first form, convert STL into RAW; RAW defaults to the STL name with\n"
    "the extension .raw, and - for STL reads standard input, - for RAW (the\n"
    "default with - for STL) writes standard output. In the second form, convert\n"
    "each STL into its default RAW name beside it; two names of which the second\n"
    "ends in .stl are two STL files, so that a wildcard never overwrites one STL\n"
    "file with another's lines. In the third form, write the RAW files into\n"
    "DIRECTORY. A RAW file is replaced only when its conversion succeeds and\n"
    "the new file is on disk: until then, and for good when it fails or is\n"
    "interrupted, an older RAW file stays as it was. Standard output, devices\n"
    "and /dev/stdout, /dev/stderr, /dev/fd/N are written directly.\n"
    "\n"
    "  -t, --target-directory=DIRECTORY  write the RAW files into DIRECTORY\n"
    "  -j, --jobs=N          convert N files at once (default: one for every\n"
    "                          processor); the output is the same\n"
    "  -q, --quiet           print only failures and warnings, and no progress\n"
    "                          line unless --progress is given\n"
    "      --strict          exit with status 3 when a file has a warning (the\n"
    "                          RAW file still holds what was read)\n"
    "      --progress        show the progress line even when standard error\n"
    "                          is not a terminal\n"
    "      --no-progress     never show the progress line\n"
    "      --no-sync         put RAW files in place without waiting until they\n"
    "                          are on disk: faster, but a power loss may leave\n"
    "                          a RAW file empty or incomplete\n"
    "      --block-size=N    write RAW files in blocks of N bytes\n"
    "                          (128 to 1048576; default 65536)\n"
    "      --winding=MODE    order each triangle's corners by MODE: normal (the\n"
    "                          default, as the window does) keeps the stored\n"
    "                          order only where the stored normal agrees with\n"
    "                          the corners' normal; opposite reverses a facet\n"
    "                          only where a finite, non-zero stored normal\n"
    "                          points away from it; file keeps the stored order\n"
    "                          always and computes no normal. Under opposite\n"
    "                          and file a text normal may say nan or inf\n"
    "      --all-solids      read on when a solid follows an ENDSOLID line\n"
    "      --kind=KIND       read STL as KIND: auto (the default: told by the\n"
    "                          first 80 bytes), binary or text\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "For every file one line on standard error tells how many triangles were\n"
    "read, from which kind of STL and where they went, or why the file failed.\n"
    "Warnings follow it, also under -q, when the RAW file is not the whole mesh\n"
    "of the file: reading stopped on damaged content (the triangles before it\n"
    "are written), the file is empty or shorter than a binary header, more\n"
    "solids follow the first ENDSOLID line, a binary file holds facets beyond\n"
    "its count, a file read as binary looks like text STL, a file read as text\n"
    "does not start with a SOLID line, or facets were reversed because their\n"
    "stored normal is zero or perpendicular. Each says how many facets, and\n"
    "which option reads what was left out where one does.\n"
    "Notes tell of files that look wrong without changing what was written.\n"
    "With more than one file a summary line counts the files with warnings.\n"
    "When standard error is a terminal and a file takes more than a second, a\n"
    "progress line there tells how much of it was read, the rate in MB/s and\n"
    "the time left (for several files: files and bytes done of all); it is\n"
    "erased before the file's lines.\n"
    "\n"
    "Environment:\n"
    "  TRIMELD_THREADS=N     threads that orient and format one file (1 to 64;\n"
    "                          default: one for every processor, shared among\n"
    "                          the files of -j); the output is the same\n"
    "\n"
    "Exit status:\n"
    "  0  every file converted\n"
    "  1  some file failed\n"
    "  2  wrong usage; nothing was converted\n"
    "  3  under --strict, some file had a warning and none failed\n"
    "\n"
    "Examples:\n"
    "  trimeld-convert part.stl            write part.raw\n"
    "  trimeld-convert -t out scans/*.stl  write out/NAME.raw for every scan\n"
    "  trimeld-convert --all-solids --winding=opposite part.stl\n"
    "                                      every solid, zero normals kept as stored\n"
    "  cat part.stl | trimeld-convert - > part.raw\n";

// An argument as a message quotes it: on one line, with no control
// character passed to the terminal.
std::string Shown(const std::string& argument) {
    return platform::ShellQuoted(argument);
}

// Returns the status as an int so that ParseOptions' stop lambda can cast it back into the TParsed
// it returns.
int UsageError(const std::string& problem) {
    PrintLine(problem);
    (void)platform::WriteStandardError("Try '" + std::string(cPROGRAM) +
                                       " --help' for more information.\n");
    return static_cast<int>(TExitStatus::Usage);
}

// The whole text must be a number: "64k" fails because ptr stops before the end, an empty string
// fails in from_chars, and "-1" fails for unsigned types. After a range failure, value already
// holds the out-of-range number, but every caller stops parsing when this returns false.
template <typename T> bool ParseNumber(const char* text, T low, T high, T& value) {
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}

template <typename T> struct TChoice {
    const char* name;
    T value;
};
// Compared byte for byte by ParseChoice, so "Normal" or a prefix such as "norm" is rejected.
constexpr TChoice<TWinding> cWINDINGS[] = {
    {"normal", TWinding::Normal}, {"opposite", TWinding::Opposite}, {"file", TWinding::File}};
constexpr TChoice<TKindChoice> cKINDS[] = {
    {"auto", TKindChoice::Auto}, {"binary", TKindChoice::Binary}, {"text", TKindChoice::Text}};

// A value spelled out in full, as the help names it.
template <typename T, std::size_t N>
bool ParseChoice(const char* text, const TChoice<T> (&choices)[N], T& value) {
    for (const TChoice<T>& choice : choices) {
        if (std::strcmp(text, choice.name) == 0) {
            value = choice.value;
            return true;
        }
    }
    return false;
}

} // namespace

// Ranks Ok 0, Damaged 1, Failure 2, and Usage (or any other value) 3; ties keep a. For example,
// Worse(Damaged, Failure) gives Failure and Worse(Failure, Damaged) also gives Failure.
TExitStatus Worse(TExitStatus a, TExitStatus b) noexcept {
    const auto rank = [](TExitStatus s) {
        switch (s) {
        case TExitStatus::Ok:
            return 0;
        case TExitStatus::Damaged:
            return 1;
        case TExitStatus::Failure:
            return 2;
        case TExitStatus::Usage:
            break;
        }
        return 3;
    };
    return rank(a) >= rank(b) ? a : b;
}

void PrintLine(const std::string& text) {
    // The prefix, text and newline are built into one string so that a single call writes the
    // whole line.
    const std::string line = std::string(cPROGRAM) + ": " + text + "\n";
    (void)platform::WriteStandardError(line);
}

const char* HelpText() noexcept {
    return cHELP;
}

TParsed ParseOptions(int argc, char** argv, TOptions& options) {
    // Numbered from 1000 so that no long-only option can collide with a short option character
    // returned by getopt_long.
    enum {
        cOPT_STRICT = 1000,
        cOPT_BLOCK,
        cOPT_VERSION,
        cOPT_NO_SYNC,
        cOPT_WINDING,
        cOPT_ALL_SOLIDS,
        cOPT_KIND,
        cOPT_PROGRESS,
        cOPT_NO_PROGRESS
    };
    // getopt_long needs the table to end with the all-null entry.
    static const option longOptions[] = {
        {"quiet", no_argument, nullptr, 'q'},
        {"strict", no_argument, nullptr, cOPT_STRICT},
        {"block-size", required_argument, nullptr, cOPT_BLOCK},
        {"no-sync", no_argument, nullptr, cOPT_NO_SYNC},
        {"progress", no_argument, nullptr, cOPT_PROGRESS},
        {"no-progress", no_argument, nullptr, cOPT_NO_PROGRESS},
        {"winding", required_argument, nullptr, cOPT_WINDING},
        {"all-solids", no_argument, nullptr, cOPT_ALL_SOLIDS},
        {"kind", required_argument, nullptr, cOPT_KIND},
        {"target-directory", required_argument, nullptr, 't'},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, cOPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    const auto stop = [](int status) {
        return TParsed{TParsed::Stop, static_cast<TExitStatus>(status)};
    };
    opterr = 0; // the messages below name the program without its folders
    // Scanning starts at argv[1] whatever earlier getopt calls left in optind.
    optind = 1;
    bool help = false, version = false;
    int option;
    // The leading ':' makes getopt return ':' for a missing argument instead of '?', which lets
    // the two messages below differ; j and t take an argument.
    while ((option = getopt_long(argc, argv, ":qhj:t:", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'q':
            options.quiet = true;
            break;
        case cOPT_STRICT:
            options.strict = true;
            break;
        case cOPT_NO_SYNC:
            options.sync = false;
            break;
        case cOPT_PROGRESS:
            options.progress = TProgressChoice::Always;
            break;
        case cOPT_NO_PROGRESS:
            options.progress = TProgressChoice::Never;
            break;
        case cOPT_BLOCK:
            // For example, 65536 and 1048576 are accepted, while 127, 0x100 and 2M are rejected.
            if (!ParseNumber<std::size_t>(optarg, cMIN_BLOCK, cMAX_BLOCK, options.blockSize))
                return stop(UsageError("invalid block size " + Shown(optarg) +
                                       ": give a number of bytes from 128 to 1048576"));
            break;
        case cOPT_WINDING:
            if (!ParseChoice(optarg, cWINDINGS, options.reading.winding))
                return stop(UsageError("invalid winding " + Shown(optarg) +
                                       ": give normal, opposite or file"));
            break;
        case cOPT_ALL_SOLIDS:
            options.reading.allSolids = true;
            break;
        case cOPT_KIND:
            if (!ParseChoice(optarg, cKINDS, options.reading.kind))
                return stop(
                    UsageError("invalid kind " + Shown(optarg) + ": give auto, binary or text"));
            break;
        case 'j':
            // Accepts 1 to 1024, so "-j 0" is a usage error.
            if (!ParseNumber<unsigned>(optarg, 1, cMAX_JOBS, options.jobs))
                return stop(UsageError("invalid number of jobs " + Shown(optarg) +
                                       ": give a number from 1 to 1024"));
            break;
        case 't':
            options.hasTargetDirectory = true;
            // Only stored here; ProgramMain later checks that it names an existing folder before
            // any conversion runs.
            options.targetDirectory = optarg;
            break;
        case 'h':
            help = true;
            break;
        case cOPT_VERSION:
            version = true;
            break;
        case ':': {
            // getopt names a long option only by its place in argv.
            const std::string given = argv[optind - 1];
            // A "--" prefix means a long option, whose whole argv text is shown; for a short
            // option only optopt, the letter, is known.
            return stop(UsageError(given.rfind("--", 0) == 0
                                       ? "option " + Shown(given) + " requires an argument"
                                       : "option requires an argument -- " +
                                             Shown(std::string(1, static_cast<char>(optopt)))));
        }
        // Also reached for '?', which getopt returns for an unknown option.
        default: {
            const std::string given = argv[optind - 1];
            return stop(UsageError(given.rfind("--", 0) == 0
                                       ? "unrecognized option " + Shown(given)
                                       : "invalid option -- " +
                                             Shown(std::string(1, static_cast<char>(optopt)))));
        }
        }
    }
    // Help is tested before version, and both before the operand check, so "--help --version"
    // shows help and neither needs an STL operand.
    if (help)
        return {TParsed::ShowHelp, TExitStatus::Ok};
    if (version)
        return {TParsed::ShowVersion, TExitStatus::Ok};
    // GNU getopt_long moves non-options behind the options as it scans, so everything from optind
    // onward is an operand, including arguments after "--".
    for (int i = optind; i < argc; ++i)
        options.operands.emplace_back(argv[i]);
    // Options alone, even valid ones, are a usage error without at least one operand.
    if (options.operands.empty())
        return stop(UsageError("missing STL file operand"));
    return {TParsed::Convert, TExitStatus::Ok};
}

} // namespace trimeld::cli
