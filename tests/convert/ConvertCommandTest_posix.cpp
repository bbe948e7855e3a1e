// The cases that depend on POSIX behaviour: errno values, devices such as
// /dev/full and /proc, names as bytes.
#include "convert/ConvertCommand.h"

#include "FakeDisk.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace trimeld {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::StlBytes;
using test::TTempDir;
using test::WriteWholeFile;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using test::cONE_FACET;

// The cases fix an order of checks. A blank RAW name is refused before the STL name is looked at.
// The STL name must then reach an existing file that is not a folder, exactly as typed. Last, a
// RAW name that reaches the STL file by any spelling or link is refused as the RAW name.
TEST(ConvertCommand, ChecksRawNameFirstThenStlNameThenSameFile) {
    TTempDir dir;
    WriteWholeFile(dir.Path() / "part.stl", cONE_FACET);
    fs::create_directory(dir.Path() / "folder");
    // The symbolic and hard links give two more names for part.stl, so the same-file check cannot
    // rest on comparing the text of the names.
    fs::create_symlink(dir.Path() / "part.stl", dir.Path() / "link.raw");
    fs::create_hard_link(dir.Path() / "part.stl", dir.Path() / "hard.raw");
    const std::u16string stl = dir.Name("part.stl");
    struct Case {
        std::u16string stl;
        std::u16string raw;
        TNameCheck check;
    };
    const Case cases[] = {
        {u"", u"", TNameCheck::BadRawName},
        {u"", u" \t ", TNameCheck::BadRawName}, // the STL name is not even looked at
        {u"", u" out.raw", TNameCheck::BadStlName},
        {dir.Name("folder"), u"out.raw", TNameCheck::BadStlName},
        {dir.Name("missing.stl"), u"out.raw", TNameCheck::BadStlName},
        {stl + u" ", u"out.raw", TNameCheck::BadStlName}, // taken exactly as typed
        {stl, dir.Name("out.raw"), TNameCheck::Ok},
        {stl, stl, TNameCheck::BadRawName},
        {stl, dir.Name("folder/../part.stl"), TNameCheck::BadRawName},
        {stl, dir.Name(".//.///part.stl"), TNameCheck::BadRawName},
        {stl, dir.Name("link.raw"), TNameCheck::BadRawName},
        {stl, dir.Name("hard.raw"), TNameCheck::BadRawName},
    };
    // SCOPED_TRACE labels any failing expectation with both names, since the table alone does not
    // say which row failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.stl) + " | " + platform::ToUtf8(c.raw));
        EXPECT_EQ(CheckNames(c.stl, c.raw), c.check);
    }
    // Checking names writes nothing: part.stl, reachable through several of the refused RAW names,
    // still holds its one facet.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "part.stl"), cONE_FACET);
}

// The RAW file is opened before the STL file is read, so a creation failure wins over any fault in
// the STL file.
TEST(ConvertCommand, RunFailuresAndWhatTheyLeave) {
    TTempDir dir;
    WriteWholeFile(dir.Path() / "one.stl", cONE_FACET);
    WriteWholeFile(dir.Path() / "empty.stl", "");
    // The directory prefix is followed by one path component of 300 characters, which the run
    // reports as an invalid file name.
    const std::u16string longName = dir.Name("") + std::u16string(300, u'x');

    // A RAW file that cannot be created fails before the STL file is read,
    // also when the STL file holds no triangle.
    EXPECT_THAT([&] { RunConversion(dir.Name("empty.stl"), dir.Name("no/dir.raw")); },
                ThrowsMessage<TIoError>(StrEq("I/O error 103")));
    // The STL file is missing too, yet the creation error still comes first.
    EXPECT_THAT([&] { RunConversion(dir.Name("missing.stl"), dir.Name("no/dir.raw")); },
                ThrowsMessage<TIoError>(StrEq("I/O error 103")));
    EXPECT_THAT(
        [&] { RunConversion(dir.Name("one.stl"), longName); },
        ThrowsMessage<TIoError>(StrEq("Invalid file name - " + platform::ToUtf8(longName))));
    // /dev/full opens, but every write to it fails with ENOSPC, so this failure arises only once
    // data is written.
    EXPECT_THAT([&] { RunConversion(dir.Name("one.stl"), u"/dev/full"); },
                ThrowsMessage<TIoError>(StrEq("I/O error 28")));

    // The RAW file is created, and stays empty, when the STL file cannot be opened.
    EXPECT_THROW(RunConversion(dir.Name("missing.stl"), dir.Name("out.raw")), TFileOpenError);
    EXPECT_TRUE(fs::exists(dir.Path() / "out.raw"));
    EXPECT_EQ(fs::file_size(dir.Path() / "out.raw"), 0u);
}

// Each failure carries a detail naming the operation, the errno value and the file it concerns:
// the RAW name for Create and Write, the STL name for Read and Open.
TEST(ConvertCommand, FailuresNameTheirFileAndOperation) {
    TTempDir dir;
    WriteWholeFile(dir.Path() / "one.stl", cONE_FACET);
    struct Case {
        std::u16string stl;
        std::u16string raw;
        std::string message;
        TOperation operation;
        int error;
        std::u16string file;
    };
    const Case cases[] = {
        {dir.Name("one.stl"), dir.Name("no/dir.raw"), "I/O error 103", TOperation::Create, ENOENT,
         dir.Name("no/dir.raw")},
        {dir.Name("one.stl"), u"/dev/full", "I/O error 28", TOperation::Write, ENOSPC,
         u"/dev/full"},
        {u"/proc/self/mem", dir.Name("out.raw"), "I/O error 5", TOperation::Read, EIO,
         u"/proc/self/mem"},
        {dir.Name("missing.stl"), dir.Name("out.raw"), "", TOperation::Open, ENOENT,
         dir.Name("missing.stl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.stl + u" " + c.raw));
        // A run that does not throw is recorded with ADD_FAILURE, and the loop goes on to the
        // remaining cases.
        try {
            (void)RunConversion(c.stl, c.raw);
            ADD_FAILURE() << "no failure raised";
        } catch (const TTrimeldError& failure) {
            // An empty expected message leaves the text unchecked; only the detail fields are
            // compared.
            if (!c.message.empty()) {
                EXPECT_EQ(failure.what(), c.message);
            }
            EXPECT_EQ(failure.Detail().operation, c.operation);
            EXPECT_EQ(failure.Detail().systemError, c.error);
            EXPECT_EQ(failure.Detail().fileName, c.file);
        }
    }
}

// Each stem must go from bytes to a name and back to exactly the same bytes, so that the run opens
// and writes the stem's own files.
TEST(ConvertCommand, NamesWithBytesThatAreNotUtf8ReachTheirOwnFiles) {
    TTempDir dir;
    const std::string folder = dir.Path().string() + "/";
    // A file whose name is the U+FFFD that a lossy decoding would make of
    // every stray byte; no run may touch it.
    WriteWholeFile(folder + "\xef\xbf\xbd.raw", "decoy");
    // The decoy STL holds two facets, so a run that reached it would report 2 instead of 1.
    WriteWholeFile(folder + "\xef\xbf\xbd.stl", cONE_FACET + cONE_FACET);
    for (const std::string stem : {"\xff", "\xfe", "a\xc3(b", "\xed\xa0\x80", "\xc5\x82"}) {
        SCOPED_TRACE(stem);
        WriteWholeFile(folder + stem + ".stl", cONE_FACET);
        const std::u16string stl = platform::NameFromBytes(folder + stem + ".stl");
        const std::u16string raw = ChangeFileExtToRaw(stl);
        EXPECT_EQ(platform::NameToBytes(raw), folder + stem + ".raw");
        ASSERT_EQ(CheckNames(stl, raw), TNameCheck::Ok);
        EXPECT_EQ(CheckNames(stl, stl), TNameCheck::BadRawName);
        EXPECT_EQ(RunConversion(stl, raw).triangleCount, 1); // not the decoy's two
        EXPECT_EQ(ReadWholeFile(folder + stem + ".raw"), test::cUNIT_LINE);
    }
    // The decoy RAW file still reads "decoy", so no stem was written to it.
    EXPECT_EQ(ReadWholeFile(folder + "\xef\xbf\xbd.raw"), "decoy");
}

// The title keeps the text before the first dot. The all-capitals MESHTOOL is shown as Meshtool,
// and a lower-case name keeps its case.
TEST(ConvertCommand, ApplicationTitleAndRawNameFromFileNames) {
    EXPECT_EQ(ApplicationTitle(u"MESHTOOL.EXE"), u"Meshtool");
    EXPECT_EQ(ApplicationTitle(u"mesh.tool.exe"), u"mesh");
    EXPECT_EQ(ApplicationTitle(u"trimeld"), u"trimeld");
    struct Case {
        std::u16string name;
        std::u16string raw;
    };
    // Only a dot in the last component counts, and an extension in any case is replaced. A name
    // with no dot gains ".raw", and "part." keeps its dot. In "C:\x.y\part" the backslashes are no
    // separators, so everything after the dot in "x.y" is replaced.
    const Case cases[] = {
        {u"/models/part.stl", u"/models/part.raw"},
        {u"/models/part.STL", u"/models/part.raw"},
        {u"/scans.old/bracket", u"/scans.old/bracket.raw"},
        {u"bracket.tar.stl", u"bracket.tar.raw"},
        {u"part.", u"part.raw"},
        {u"/home/a.b/part", u"/home/a.b/part.raw"},
        {u"C:\\x.y\\part", u"C:\\x.raw"}, // "\" is an ordinary character on Linux
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChangeFileExtToRaw(c.name), c.raw) << platform::ToUtf8(c.name);
}

} // namespace
} // namespace trimeld
