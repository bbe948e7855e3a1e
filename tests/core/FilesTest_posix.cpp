/*
 * Exercises the POSIX file layer: lexical name expansion, trimming of system error texts,
 * existence and identity checks, output files with their locks and device cases, and replacing
 * files that take the target's place only after every step succeeded. TPlacingSteps stands in for
 * the sync and close steps through TReplaceOptions. It records what the target held at each step
 * and fails on cue. Its state is static and shared by several tests, so each of those tests sets
 * it before use. Tests that close standard descriptors or take a signal run in a forked child and
 * report through its exit status.
 */
#include "platform/Files.h"

#include "TestSupport.h"
#include "platform/Startup.h"
#include "platform/Unicode.h"
#include "raw/RawWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trimeld::platform {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

TEST(Files, ExpandFileNameRemovesDotStepsLexically) {
    // Relative names expect the current folder as their prefix. "./sub/../x.stl" must drop
    // "sub/.." by text alone, without looking at the file system.
    const std::u16string cwd = platform::FromUtf8(fs::current_path().string());
    struct Case {
        std::u16string name;
        std::u16string full;
    };
    // Steps above the root stay at the root, so "/../.." gives "/". Runs of slashes collapse to
    // one.
    const Case cases[] = {
        {u"/a/b/../c/./d.stl", u"/a/c/d.stl"},
        {u"/a//b///c", u"/a/b/c"},
        {u"/../..", u"/"},
        {u"/", u"/"},
        {u"x.stl", cwd + u"/x.stl"},
        {u"./sub/../x.stl", cwd + u"/x.stl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.name));
        EXPECT_EQ(ExpandFileName(c.name), c.full);
    }
}

TEST(Files, SystemErrorTextHasNoTrailingStop) {
    const std::u16string text = SystemErrorText(ENOENT);
    ASSERT_FALSE(text.empty());
    // The text must end in neither a stop nor a blank or control character, since TrimErrorText is
    // applied to it.
    EXPECT_NE(text.back(), u'.');
    EXPECT_GT(text.back(), u' ');
}

TEST(Files, ErrorTextLosesTrailingBlanksControlsAndStops) {
    struct Case {
        std::u16string_view text, trimmed;
    };
    // Trimming works only from the end and mixes both kinds: "Done .\n" loses the newline, the
    // stop and the blank in turn. Stops inside the text stay, as in "Version 1.2". A text made
    // only of trimmable characters becomes empty.
    const Case cases[] = {
        {u"No such file or directory", u"No such file or directory"},
        {u"Done.", u"Done"},
        {u"Done..", u"Done"},
        {u"Done .\n", u"Done"},
        {u"Done\t\r\n\x01\x1f", u"Done"},
        {u"...", u""},
        {u" . \n", u""},
        {u"", u""},
        {u"Version 1.2 failed", u"Version 1.2 failed"},
        {u". Done. Again.", u". Done. Again"},
        {u"Done\u00a0", u"Done\u00a0"}, // only characters up to U+0020 are blanks here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        EXPECT_EQ(detail::TrimErrorText(c.text), c.trimmed);
    }
}

TEST(Files, FileExistsOnlyForFilesAndLinksToReadableFiles) {
    TTempDir dir;
    const fs::path file = dir.Path() / "part.stl";
    test::WriteWholeFile(file, "solid");
    fs::create_directory(dir.Path() / "folder");
    fs::create_symlink(file, dir.Path() / "link");
    fs::create_symlink(dir.Path() / "missing", dir.Path() / "dangling");
    fs::create_directory_symlink(dir.Path() / "folder", dir.Path() / "folderlink");
    // A FIFO is reached only through fifolink, to show that a link to a readable non-regular file
    // still counts as existing.
    ASSERT_EQ(::mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.Path() / "fifo", dir.Path() / "fifolink");
    struct Case {
        std::string entry;
        bool exists;
    };
    const Case cases[] = {
        {"part.stl", true},    {"link", true},        {"folder", false},
        {"dangling", false},   {"folderlink", false}, {"missing", false},
        {"part.stl/x", false}, {"", false},           {"fifolink", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The empty entry is passed as an empty name, not as dir.Name(""), which names the folder
        // itself.
        EXPECT_EQ(FileExists(c.entry.empty() ? std::u16string() : dir.Name(c.entry)), c.exists);
    }
    // A name with an embedded NUL must be refused, not cut short at the NUL, which would find
    // part.stl.
    EXPECT_FALSE(FileExists(dir.Name("part.stl") + u'\0'));
}

TEST(Files, FileExistsNeverOpensALinkedFifo) {
    TTempDir dir;
    const fs::path fifo = dir.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.Path() / "link.stl");
    // A writer waits in its open until some reader opens the FIFO.
    std::atomic<bool> opened{false};
    // The writer blocks in its open until a reader opens the FIFO. So opened turns true only if
    // one of the checks below opened the FIFO for reading.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        opened = true;
        if (fd >= 0)
            ::close(fd);
    });
    // Gives the writer time to reach its blocking open before the checks run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(FileExists(dir.Name("link.stl")));
    EXPECT_EQ(CheckReadAccess(dir.Name("link.stl")).Error(), 0);
    // Gives a writer that was released time to set the flag before it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened) << "the check opened the FIFO";
    // The non-blocking read open returns at once and releases the writer, so the join cannot hang.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(release);
}

TEST(Files, SameFileSeesThroughLinksAndSpellings) {
    TTempDir dir;
    const fs::path file = dir.Path() / "part.stl";
    test::WriteWholeFile(file, "solid");
    fs::create_hard_link(file, dir.Path() / "hard.stl");
    fs::create_symlink(file, dir.Path() / "soft.stl");
    test::WriteWholeFile(dir.Path() / "other.stl", "solid");
    const std::u16string name = dir.Name("part.stl");
    EXPECT_TRUE(SameFile(name, dir.Name("hard.stl")));
    EXPECT_TRUE(SameFile(name, dir.Name("soft.stl")));
    EXPECT_TRUE(SameFile(name, dir.Name(".//./part.stl")));
    // Same content is not the same file. A name that does not exist matches nothing.
    EXPECT_FALSE(SameFile(name, dir.Name("other.stl")));
    EXPECT_FALSE(SameFile(name, dir.Name("new.raw")));
}

TEST(Files, IdentityOfANameIsTheFileItWritesTo) {
    TTempDir dir;
    test::WriteWholeFile(dir.Path() / "part.stl", "solid");
    fs::create_hard_link(dir.Path() / "part.stl", dir.Path() / "hard.stl");
    fs::create_directory(dir.Path() / "sub");
    // The link's target is relative to sub, so it leads to dir/new.raw, which does not exist yet.
    fs::create_symlink("../new.raw", dir.Path() / "sub" / "dangling.raw");
    struct Case {
        std::string first, second;
        bool same;
    };
    const Case cases[] = {
        {"part.stl", "hard.stl", true},
        {"part.stl", "sub/../part.stl", true},
        {"new.raw", "sub/dangling.raw", true}, // the link creates new.raw
        {"new.raw", "sub/new.raw", false},
        {"new.raw", "other.raw", false},
        {"part.stl", "new.raw", false},
        {"no/folder/a.raw", "no/folder/../folder/a.raw", true}, // by name when nothing exists
        {"no/folder/a.raw", "no/folder/b.raw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " and " + c.second);
        // IdentifyFile compares the file a name would write to. A dangling link therefore equals
        // the name it would create. When nothing along the path exists, the comparison falls back
        // to the expanded name.
        EXPECT_EQ(IdentifyFile(dir.Name(c.first)) == IdentifyFile(dir.Name(c.second)), c.same);
    }
}

TEST(Files, OutputToCharacterDeviceIsFlaggedAndEmptyNameIsStandardOutput) {
    TCreatedFile null = CreateOutputFile(u"/dev/null");
    ASSERT_TRUE(null);
    EXPECT_TRUE((*null)->IsCharDevice());
    TTempDir dir;
    TCreatedFile missing = CreateOutputFile(dir.Name("no/such/folder.raw"));
    EXPECT_FALSE(missing);
    // A missing folder fails with the system's code, here ENOENT.
    EXPECT_EQ(missing.Error(), ENOENT);
    // The empty name stands for standard output. The check at the end shows its Close leaves
    // descriptor 1 open.
    TCreatedFile out = CreateOutputFile(u"");
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)->Close().Error(), 0);
    // Standard output belongs to the process and stays open.
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
}

TEST(Files, FifoIsWrittenOnlyWithAReaderAndReadFromItsWriter) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    const TCreatedFile out = CreateOutputFile(dir.Name("pipe"));
    EXPECT_FALSE(out);
    // The FIFO has no reader yet, so the output open fails at once with ENXIO instead of waiting.
    EXPECT_EQ(out.Error(), ENXIO); // no reader: the open fails rather than waits
    // A reader that comes before the writer waits for it and gets its bytes.
    std::string got;
    std::thread reader([&] {
        // TFileStream::Open waits here until the test opens the FIFO for writing below.
        const auto stream = TFileStream::Open(dir.Name("pipe"));
        char bytes[16];
        while (stream) {
            const auto n = (*stream)->Read(bytes, sizeof bytes);
            // A failed read or a read of zero bytes ends the loop. Zero bytes comes once the
            // writer has closed its end.
            if (!n || *n == 0)
                break;
            got.append(bytes, *n);
        }
    });
    const int fd = ::open((dir.Path() / "pipe").c_str(), O_WRONLY); // waits for the reader
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "solid late", 10), 10);
    ::close(fd);
    reader.join();
    EXPECT_EQ(got, "solid late");
}

TEST(Startup, ClosedStandardDescriptorsGetNullDevices) {
    // In a child: closing this process's own descriptors would silence the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        // With stdin and stderr closed, the call must reopen both on the null device: stdin
        // read-only, stderr write-only, stdout untouched.
        OpenClosedStandardDescriptors();
        struct stat null {
        }, in{}, err{};
        ::stat("/dev/null", &null);
        const bool nulls = ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                           in.st_rdev == null.st_rdev && err.st_rdev == null.st_rdev &&
                           S_ISCHR(in.st_mode) && S_ISCHR(err.st_mode);
        const bool modes = (::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY &&
                           (::fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
        // Standard output was open and stays what it was.
        struct stat out {};
        const bool kept = ::fstat(STDOUT_FILENO, &out) == 0;
        // The next open must land above descriptor 2, showing no standard slot was left free.
        const int next = ::open("/dev/null", O_RDONLY);
        ::_exit(nulls && modes && kept && next > STDERR_FILENO ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child reports through its exit status: 0 only if every check held.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Files, NamesAreTheSystemsBytes) {
    TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    test::WriteWholeFile(folder + "\xfe", "fe");
    test::WriteWholeFile(folder + "\xff", "ff");
    // The bytes 0xfe and 0xff are never valid UTF-8. NameFromBytes must still map them to distinct
    // names that reach the files on disk.
    const std::u16string fe = NameFromBytes(folder + "\xfe");
    const std::u16string ff = NameFromBytes(folder + "\xff");
    EXPECT_TRUE(FileExists(fe));
    EXPECT_FALSE(FileExists(NameFromBytes(folder + "\xfd")));
    EXPECT_FALSE(SameFile(fe, ff));
    EXPECT_TRUE(SameFile(fe, NameFromBytes(folder + "./\xfe")));
    const auto stream = TFileStream::Open(ff);
    ASSERT_TRUE(stream);
    char bytes[4] = {};
    // Read returns the byte count: the file holds "ff", so 2. The array was zero-filled, so
    // std::string(bytes) stops after those two bytes.
    EXPECT_EQ(*(*stream)->Read(bytes, sizeof bytes), 2u);
    EXPECT_EQ(std::string(bytes), "ff");
    // A name no file can have reaches no file.
    const auto invalid = TFileStream::Open(fe + u'\xD800');
    EXPECT_FALSE(invalid);
    EXPECT_EQ(invalid.Error(), EINVAL);
    EXPECT_EQ(CreateOutputFile(fe + u'\xD800').Error(), EINVAL);
}

TEST(Files, AFolderDoesNotOpenAsAStream) {
    TTempDir dir;
    const auto folder = TFileStream::Open(dir.Name(""));
    EXPECT_FALSE(folder);
    // A folder opens only to be refused with EISDIR. The descriptor test below checks that this
    // refusal leaves nothing open.
    EXPECT_EQ(folder.Error(), EISDIR);
}

TEST(Files, OnlyOneWriterHoldsAFileAtATime) {
    TTempDir dir;
    const std::u16string name = dir.Name("out.raw");
    TCreatedFile first = CreateOutputFile(name);
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)->Write("first", 5).Error(), 0);
    // The second writer neither empties nor writes the file.
    const TCreatedFile second = CreateOutputFile(name);
    EXPECT_FALSE(second);
    // The second writer is refused with EBUSY before it empties the file, so the first writer's
    // bytes survive.
    EXPECT_EQ(second.Error(), EBUSY);
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "out.raw"), "first");
    EXPECT_EQ((*first)->Close().Error(), 0);
    TCreatedFile third = CreateOutputFile(name);
    ASSERT_TRUE(third);
    // Once the first writer has closed, a new writer may take the file, and creating it empties
    // it.
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "out.raw"), "");
    // Devices take no lock: two writers on /dev/null are fine.
    const TCreatedFile null1 = CreateOutputFile(u"/dev/null");
    const TCreatedFile null2 = CreateOutputFile(u"/dev/null");
    EXPECT_TRUE(null1 && null2);
}

// The steps that put a replacing file in place, recorded with what the
// target held at that moment, and failing on cue.
struct TPlacingSteps {
    // The file whose content each step records, read at the moment of the step.
    static inline fs::path target;
    // The recorded steps in order, such as "sync over old".
    static inline std::vector<std::string> seen;
    // Nonzero means Sync fails with this errno value instead of syncing.
    static inline int syncError = 0;
    // Nonzero means Close reports this errno value after the descriptor is closed.
    static inline int closeError = 0;

    // Records before acting, so a failing sync is recorded like a good one.
    static int Sync(int fd) {
        seen.push_back("sync over " + test::ReadWholeFile(target));
        if (syncError != 0) {
            errno = syncError;
            return -1;
        }
        return ::fdatasync(fd);
    }
    // Closes first and records after, so the descriptor is released even when a failure is then
    // reported. The interrupted-close case expects this single close.
    static int Close(int fd) {
        ::close(fd);
        seen.push_back("close over " + test::ReadWholeFile(target));
        if (closeError != 0) {
            errno = closeError; // as NFS reports a write that failed late
            return -1;
        }
        return 0;
    }
};

// Sorted, so comparisons do not depend on the order the folder lists its entries.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplacingFile, TakesThePlaceOnlyAfterEveryStepSucceeded) {
    const TTriangle3D unit{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The raw line for the unit triangle: nine coordinates with six decimals, ending in CR LF.
    const std::string line =
        "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000\r\n";
    struct Case {
        const char* what;
        bool sync;
        int syncError, closeError;
        std::vector<std::string> steps;
    };
    // Every recorded step reads "over old": the target keeps its old content through sync and
    // close, and the new file takes its place only afterwards. A failed sync still leads to a
    // close.
    const Case cases[] = {
        {"synced", true, 0, 0, {"sync over old", "close over old"}},
        {"not synced", false, 0, 0, {"close over old"}},
        {"sync fails", true, EIO, 0, {"sync over old", "close over old"}},
        {"close fails", true, 0, EIO, {"sync over old", "close over old"}},
        {"close fails unsynced", false, 0, ENOSPC, {"close over old"}},
        // The descriptor is gone after an interrupted close: closed once,
        // and the file is complete.
        {"close interrupted", true, 0, EINTR, {"sync over old", "close over old"}},
    };
    for (const Case& c : cases) {
        // Each through an unnamed temporary file and through a named one.
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ""));
            for (const bool oldFile : {true, false}) {
                TTempDir dir;
                TPlacingSteps::target = dir.Path() / "out.raw";
                TPlacingSteps::seen.clear();
                TPlacingSteps::syncError = c.syncError;
                TPlacingSteps::closeError = c.closeError;
                if (oldFile)
                    test::WriteWholeFile(TPlacingSteps::target, "old");
                // In order: whether to sync, the sync and close steps, no group, key 0, and
                // whether the temporary file is named.
                const TReplaceOptions options{
                    c.sync, TPlacingSteps::Sync, TPlacingSteps::Close, nullptr, 0, named};
                // The writer creates its output through CreateReplacingFile, so its Close runs the
                // placing steps above.
                TRawWriter writer(dir.Name("out.raw"), 128, [&](std::u16string_view name) {
                    return CreateReplacingFile(name, options);
                });
                writer.Add(unit);
                writer.Close();
                // The expected outcome: a sync failure wins. An interrupted close counts as
                // success, since the descriptor is gone and the file complete. Otherwise the close
                // failure is reported. For example "close fails" gives EIO, and "close
                // interrupted" gives 0.
                const int error = c.syncError != 0        ? c.syncError
                                  : c.closeError == EINTR ? 0
                                                          : c.closeError;
                EXPECT_EQ(writer.LastCloseError(), error);
                // Steps are compared only when an old file exists, since only then is there a
                // target for each step to read.
                if (oldFile) {
                    EXPECT_EQ(TPlacingSteps::seen, c.steps);
                }
                // A failure with no old file leaves no target at all, so its content is not read.
                if (error == 0 || oldFile) {
                    EXPECT_EQ(test::ReadWholeFile(TPlacingSteps::target),
                              error == 0 ? line : "old");
                }
                // Nothing else is left in the folder, whatever failed.
                const std::vector<std::string> expected = oldFile || error == 0
                                                              ? std::vector<std::string>{"out.raw"}
                                                              : std::vector<std::string>{};
                EXPECT_EQ(Entries(dir.Path()), expected);
            }
        }
    }
}

TEST(ReplacingFile, DiscardedFileReplacesNothingAndLeavesNothing) {
    TTempDir dir;
    test::WriteWholeFile(dir.Path() / "out.raw", "old");
    for (const bool named : {false, true}) {
        for (const char* name : {"out.raw", "new.raw"}) {
            SCOPED_TRACE(std::string(name) + (named ? ", named" : ""));
            TReplaceOptions options;
            options.namedTemporary = named;
            TCreatedFile created = CreateReplacingFile(dir.Name(name), options);
            ASSERT_TRUE(created);
            ASSERT_EQ((*created)->Write("new", 3).Error(), 0);
            (*created)->Discard();
            EXPECT_EQ((*created)->Close().Error(), 0);
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"out.raw"});
            EXPECT_EQ(test::ReadWholeFile(dir.Path() / "out.raw"), "old");
        }
    }
}

// Where the file system has no unnamed files, the new content is written
// under a hidden name in the folder of the file it replaces (which a link
// may lead to), and takes the file's name at Close.
TEST(ReplacingFile, NamedTemporaryIsHiddenBesideTheFileItReplaces) {
    TTempDir dir;
    fs::create_directory(dir.Path() / "sub");
    test::WriteWholeFile(dir.Path() / "sub" / "out.raw", "old");
    fs::create_symlink("sub/out.raw", dir.Path() / "link.raw");
    TReplaceOptions options;
    options.namedTemporary = true;
    // The name given is the link. The hidden file must go into sub, the folder of the file the
    // link leads to.
    TCreatedFile created = CreateReplacingFile(dir.Name("link.raw"), options);
    ASSERT_TRUE(created);
    ASSERT_EQ((*created)->Write("new", 3).Error(), 0);
    const std::vector<std::string> writing = Entries(dir.Path() / "sub");
    ASSERT_EQ(writing.size(), 2u);
    // ".out.raw." and 16 hexadecimal digits.
    const std::string prefix = ".out.raw.";
    // Sorted, the hidden name comes first, since '.' sorts before 'o'.
    const std::string& hidden = writing[0];
    EXPECT_TRUE(hidden.size() == prefix.size() + 16 &&
                hidden.compare(0, prefix.size(), prefix) == 0 &&
                hidden.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
        << hidden;
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "sub" / writing[0]), "new");
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "sub" / "out.raw"), "old");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"link.raw", "sub"}));
    EXPECT_EQ((*created)->Close().Error(), 0);
    EXPECT_EQ(Entries(dir.Path() / "sub"), std::vector<std::string>{"out.raw"});
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "sub" / "out.raw"), "new");
    // Close replaces the file the link leads to and leaves the link itself a link.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.raw"));
}

TEST(ReplacingFile, InterruptRemovesTheNamedTemporaryFile) {
    TTempDir dir;
    test::WriteWholeFile(dir.Path() / "out.raw", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // In a child, which the signal ends.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child starts from the default action for SIGTERM, whatever the test process had set,
        // before the removal on interrupt is set up.
        std::signal(SIGTERM, SIG_DFL);
        RemoveTemporaryFilesOnInterrupt();
        TReplaceOptions options;
        options.namedTemporary = true;
        TCreatedFile created = CreateReplacingFile(dir.Name("out.raw"), options);
        // The byte goes down the pipe only after the temporary file holds its data, so the
        // parent's count sees it.
        if (!created || !(*created)->Write("new", 3) || ::write(ready[1], "w", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char written = 0;
    const bool waiting = ::read(ready[0], &written, 1) == 1;
    ::close(ready[0]);
    // Entries are counted before the kill, while the child is paused with its file open.
    const std::size_t entries = Entries(dir.Path()).size();
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The assertions wait until the child has been killed and reaped, so a failure cannot leave it
    // running.
    ASSERT_TRUE(waiting) << "the child could not write its file";
    EXPECT_EQ(entries, 2u); // the named temporary file beside the old one
    // The child must end by the signal itself, after its temporary file was removed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"out.raw"});
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "out.raw"), "old");
}

TEST(ReplacingFile, DescriptorNamesAreWrittenThroughTheDescriptor) {
    TTempDir dir;
    const fs::path log = dir.Path() / "log";
    test::WriteWholeFile(log, "head\n");
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string number = std::to_string(fd);
    for (const std::string& name : {"/dev/fd/" + number, "/proc/self/fd/" + number}) {
        SCOPED_TRACE(name);
        // The descriptor's name writes through that descriptor, so the lines are appended to log
        // instead of replacing it.
        TCreatedFile created = CreateReplacingFile(NameFromBytes(name));
        ASSERT_TRUE(created);
        EXPECT_EQ((*created)->Write("line\n", 5).Error(), 0);
        EXPECT_EQ((*created)->Close().Error(), 0);
        // Closing the created file must leave the process's own descriptor open.
        EXPECT_NE(::fcntl(fd, F_GETFD), -1); // the descriptor stays the process's
    }
    EXPECT_EQ(test::ReadWholeFile(log), "head\nline\nline\n");
    ::close(fd);
    // Closed, or open only for reading: nothing to write through.
    EXPECT_EQ(CreateReplacingFile(NameFromBytes("/dev/fd/" + number)).Error(), EBADF);
    const int reading = ::open(log.c_str(), O_RDONLY);
    // A descriptor open only for reading is refused with EBADF, like a closed one.
    EXPECT_EQ(CreateReplacingFile(NameFromBytes("/dev/fd/" + std::to_string(reading))).Error(),
              EBADF);
    ::close(reading);
    // Only the exact spellings count: these are ordinary names.
    for (const char* other : {"fd/1", "fd/x"}) {
        // The folder already exists on the second pass. create_directory then returns false
        // without failing.
        fs::create_directory(dir.Path() / "fd");
        TCreatedFile created = CreateReplacingFile(dir.Name(other));
        ASSERT_TRUE(created);
        EXPECT_EQ((*created)->Close().Error(), 0);
        EXPECT_TRUE(fs::is_regular_file(dir.Path() / other));
    }
}

// A group's outcome for a key as a number: 0 when the file took its place,
// the errno value of the step that failed, -1 when no such file came.
int Told(TPlacingGroup& group, std::size_t key) {
    const std::optional<TStatus> placed = group.Place(key);
    return placed ? placed->Error() : -1;
}

TEST(PlacingGroup, FilesWaitClosedAndTakeTheirPlacesAfterOneSync) {
    for (const int syncError : {0, EIO}) {
        SCOPED_TRACE(syncError);
        TTempDir dir;
        TPlacingSteps::target = dir.Path() / "a.raw";
        TPlacingSteps::seen.clear();
        TPlacingSteps::syncError = syncError;
        TPlacingSteps::closeError = 0;
        test::WriteWholeFile(dir.Path() / "a.raw", "old");
        std::vector<int> outcomes;
        {
            TPlacingGroup group;
            for (const std::size_t key : {7u, 8u}) {
                const TReplaceOptions options{true, TPlacingSteps::Sync, TPlacingSteps::Close,
                                              &group, key};
                TCreatedFile created =
                    CreateReplacingFile(dir.Name(key == 7 ? "a.raw" : "b.raw"), options);
                ASSERT_TRUE(created);
                ASSERT_EQ((*created)->Write("new", 3).Error(), 0);
                EXPECT_EQ((*created)->Close().Error(), 0);
            }
            // Closed, but nothing in place yet: two hidden names wait.
            EXPECT_EQ(TPlacingSteps::seen,
                      (std::vector<std::string>{"close over old", "close over old"}));
            // Three entries: a.raw plus the two hidden files waiting to be placed.
            EXPECT_EQ(Entries(dir.Path()).size(), 3u);
            EXPECT_EQ(test::ReadWholeFile(dir.Path() / "a.raw"), "old");
            // Asking for one places both, with one sync; each outcome is told once.
            outcomes = {Told(group, 8), Told(group, 7), Told(group, 7), Told(group, 9)};
        }
        // A single sync comes after both closes, and it is recorded while a.raw still holds "old".
        EXPECT_EQ(TPlacingSteps::seen,
                  (std::vector<std::string>{"close over old", "close over old", "sync over old"}));
        // A braced list is evaluated left to right, so Told(group, 8) places both files.
        // Told(group, 7) then gets its stored outcome. The second ask for 7 and the unknown key 9
        // both give -1.
        EXPECT_EQ(outcomes, (std::vector<int>{syncError, syncError, -1, -1}));
        // After a failed sync neither file is placed. a.raw stays "old", b.raw never appears, and
        // both hidden files are gone.
        EXPECT_EQ(test::ReadWholeFile(dir.Path() / "a.raw"), syncError == 0 ? "new" : "old");
        const std::vector<std::string> left = syncError == 0
                                                  ? std::vector<std::string>{"a.raw", "b.raw"}
                                                  : std::vector<std::string>{"a.raw"};
        EXPECT_EQ(Entries(dir.Path()), left);
    }
    // A group that ends with files waiting puts none of them in place.
    TTempDir dir;
    test::WriteWholeFile(dir.Path() / "a.raw", "old");
    {
        TPlacingGroup group;
        // No hooks are given here. Since Place is never called, the group's end must discard the
        // waiting file.
        TCreatedFile created = CreateReplacingFile(dir.Name("a.raw"), {true, {}, {}, &group, 1});
        ASSERT_TRUE(created);
        ASSERT_EQ((*created)->Write("new", 3).Error(), 0);
        EXPECT_EQ((*created)->Close().Error(), 0);
    }
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"a.raw"});
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "a.raw"), "old");
    // The file that fills a group puts all that wait in place.
    TPlacingGroup group;
    // The file that brings the group to Capacity places every waiting file at its Close, without
    // any call to Place.
    for (std::size_t key = 1; key <= group.Capacity(); ++key) {
        TCreatedFile created = CreateReplacingFile(dir.Name(std::to_string(key) + ".raw"),
                                                   {true, {}, {}, &group, key});
        ASSERT_TRUE(created);
        EXPECT_EQ((*created)->Close().Error(), 0);
    }
    for (const std::string& name : Entries(dir.Path()))
        EXPECT_NE(name.front(), '.') << name;
    // Capacity files plus the a.raw from before, and no hidden names.
    EXPECT_EQ(Entries(dir.Path()).size(), group.Capacity() + 1);
    // An outcome placed by filling the group is kept until it is asked for.
    EXPECT_EQ(Told(group, 1), 0);
}

TEST(Files, FailuresLeaveNoDescriptorOpen) {
    const auto openDescriptors = [] {
        // The iterator itself holds a descriptor while it counts, but it does so in both counts,
        // so they stay comparable.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    TTempDir dir;
    // Held open before the first count, so the EBUSY refusal below finds the file taken.
    TCreatedFile holder = CreateOutputFile(dir.Name("held.raw"));
    ASSERT_TRUE(holder);
    test::WriteWholeFile(dir.Path() / "old.raw", "old");
    TPlacingSteps::target = dir.Path() / "old.raw";
    TPlacingSteps::syncError = EIO;
    TPlacingSteps::closeError = 0;
    const auto before = openDescriptors();
    // Each is refused after its descriptor was opened.
    EXPECT_EQ(CreateOutputFile(dir.Name("held.raw")).Error(), EBUSY);
    EXPECT_EQ(TFileStream::Open(dir.Name("")).Error(), EISDIR);
    for (const bool named : {false, true}) {
        // The sync fails with EIO and the default close runs. Close must report EIO and still
        // release the descriptor, named or not.
        TCreatedFile created = CreateReplacingFile(
            dir.Name("old.raw"), {true, TPlacingSteps::Sync, nullptr, nullptr, 0, named});
        ASSERT_TRUE(created);
        EXPECT_EQ((*created)->Close().Error(), EIO);
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace trimeld::platform
