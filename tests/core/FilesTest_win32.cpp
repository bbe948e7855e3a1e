// The Windows platform layer through the system's own calls. Run under Wine
// too, whose texts and sharing rules are not always Windows': no test
// compares a system text, only what the layer makes of it.
#include "platform/Files.h"

#include "TestSupport.h"
#include "convert/ConvertCommand.h"
#include "platform/CodePage.h"
#include "platform/Processors.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace trimeld::platform {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Joins the temporary folder and an entry with a backslash, purely as text, so the entry reaches
// the layer exactly as spelled, including case, wildcards or a further folder.
std::u16string In(const TTempDir& dir, std::u16string_view entry) {
    return dir.Path().u16string() + u"\\" + std::u16string(entry);
}

// Reinterprets the UTF-16 text as the wide characters the Win32 calls take, which holds because
// wchar_t is 16 bits on Windows; the pointer lives only as long as the string passed in.
const wchar_t* Wide(const std::u16string& name) {
    return reinterpret_cast<const wchar_t*>(name.c_str());
}

// Lists the folder's entry names in the order the iterator yields them; the tests compare the
// result to a one-name vector only, where order cannot matter.
std::vector<std::u16string> Entries(const TTempDir& dir) {
    std::vector<std::u16string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().u16string());
    return names;
}

// ASSERT_TRUE in a void helper ends only this helper on failure, so the calling test goes on and
// fails at its later checks instead.
void WriteAll(TOutputFile& file, const std::string& bytes) {
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
}

// Reads through the layer's own stream rather than the standard library, so the tests also
// exercise its opening and sharing; one Read of at most 1024 bytes covers the few bytes these
// tests write.
std::string ReadName(const std::u16string& name) {
    auto stream = TFileStream::Open(name);
    EXPECT_TRUE(stream) << stream.Error();
    if (!stream)
        return {};
    std::string bytes(1024, '\0');
    const auto got = (*stream)->Read(bytes.data(), bytes.size());
    // A failed read yields an empty string rather than stale buffer contents.
    bytes.resize(got ? *got : 0);
    return bytes;
}

// The same name must survive creation, the existence check, reading and the system's own directory
// listing, so no step may convert it through a narrower code page.
TEST(FilesWin32, NamesAreUtf16AsTheSystemHoldsThem) {
    const TTempDir dir;
    // Polish letters, a character beyond the BMP (a surrogate pair) and a
    // blank: all of them reach the system unchanged.
    const std::u16string name = In(dir, u"zażółć gęślą \U0001D11E.raw");
    auto created = CreateOutputFile(name);
    ASSERT_TRUE(created) << created.Error();
    WriteAll(**created, "abc");
    ASSERT_TRUE((*created)->Close());
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(ReadName(name), "abc");
    EXPECT_EQ(Entries(dir), std::vector<std::u16string>{u"zażółć gęślą \U0001D11E.raw"});
    // Only the executable's file name is compared, not its folder, which differs from one build
    // tree to another.
    EXPECT_EQ(ProgramFileName(), u"trimeld_tests.exe");
}

TEST(FilesWin32, PathRulesTakeBackslashesSlashesAndDrives) {
    struct Case {
        std::u16string_view stl, raw;
    };
    // Only the last component's extension is replaced, after a backslash, slash, drive colon or
    // UNC prefix; a dot in a folder name is not an extension, so "gear" gets ".raw" added, and
    // "C:.hidden" is taken as an empty name with extension ".hidden".
    const Case cases[] = {
        {u"C:\\parts\\gear.stl", u"C:\\parts\\gear.raw"},
        {u"C:\\parts.v2\\gear", u"C:\\parts.v2\\gear.raw"},
        {u"C:/parts.v2/gear", u"C:/parts.v2/gear.raw"},
        {u"C:gear.stl", u"C:gear.raw"},
        {u"C:.hidden", u"C:.raw"},
        {u"\\\\server\\share\\a.b.stl", u"\\\\server\\share\\a.b.raw"},
    };
    for (const Case& c : cases) {
        // The case is traced in UTF-8 so that a failure message names which path went wrong.
        SCOPED_TRACE(ToUtf8(c.stl));
        EXPECT_EQ(ChangeFileExtToRaw(c.stl), c.raw);
    }
    // Dots and double dots are resolved as text and slashes become backslashes; the folders named
    // here need not exist.
    EXPECT_EQ(ExpandFileName(u"C:\\a\\..\\b\\.\\c.stl"), u"C:\\b\\c.stl");
    EXPECT_EQ(ExpandFileName(u"C:/a/b/../c.stl"), u"C:\\a\\c.stl");
}

// Each case here must answer false except an existing plain file, whatever the spelling of its
// case: a missing file, a missing folder, the folder itself, a wildcard pattern and an empty name.
TEST(FilesWin32, FileExistsOnlyForFiles) {
    const TTempDir dir;
    test::WriteWholeFile(dir.Path() / "a.stl", "solid");
    EXPECT_TRUE(FileExists(In(dir, u"a.stl")));
    EXPECT_TRUE(FileExists(In(dir, u"A.STL"))); // Windows names ignore case
    EXPECT_FALSE(FileExists(In(dir, u"b.stl")));
    EXPECT_FALSE(FileExists(In(dir, u"missing\\a.stl")));
    EXPECT_FALSE(FileExists(dir.Path().u16string()));
    EXPECT_FALSE(FileExists(In(dir, u"*.stl"))); // not a wildcard search
    EXPECT_FALSE(FileExists(u""));
}

// Three system codes have their own meaning and every other one falls to Other; the texts
// themselves are not compared, since they differ between systems, only their trimming.
TEST(FilesWin32, SystemErrorsHaveTheirMeaningAndATrimmedText) {
    EXPECT_EQ(MeaningOfError(ERROR_FILE_NOT_FOUND), TErrorMeaning::FileNotFound);
    EXPECT_EQ(MeaningOfError(ERROR_TOO_MANY_OPEN_FILES), TErrorMeaning::TooManyOpenFiles);
    EXPECT_EQ(MeaningOfError(ERROR_ACCESS_DENIED), TErrorMeaning::AccessDenied);
    EXPECT_EQ(MeaningOfError(ERROR_DISK_FULL), TErrorMeaning::Other);
    // The layer's own out-of-memory code is included to show that it, too, gets a nonempty text.
    for (const int code : {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED},
                           int{ERROR_DISK_FULL}, ErrorCode(TCommonError::OutOfMemory)}) {
        const std::u16string text = SystemErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        // Whatever the system text, the layer strips a trailing period and any trailing blank or
        // control character, which the check on a value above u' ' catches.
        EXPECT_NE(text.back(), u'.') << code;
        EXPECT_GT(text.back(), u' ') << code;
    }
}

TEST(FilesWin32, TheRawFileSharesOnlyReadingAndTheStlFileReadingAndWriting) {
    const TTempDir dir;
    const std::u16string raw = In(dir, u"out.raw");
    auto first = CreateOutputFile(raw);
    ASSERT_TRUE(first) << first.Error();
    WriteAll(**first, "first");
    // A second writer is refused while the first holds the file, which it
    // leaves as it was; a reader is let in.
    const auto second = CreateOutputFile(raw);
    // The refused second writer must not have truncated the file: the reader that follows still
    // finds the first writer's bytes.
    EXPECT_EQ(second.Error(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadName(raw), "first");
    ASSERT_TRUE((*first)->Close());

    // While the STL file is read, others may still write it.
    const std::u16string stl = In(dir, u"in.stl");
    test::WriteWholeFile(dir.Path() / "in.stl", "solid x");
    auto reading = TFileStream::Open(stl);
    ASSERT_TRUE(reading) << reading.Error();
    // This open succeeds only if the layer's stream shares writing; it shares reading too, because
    // the stream already holds read access.
    const HANDLE writer =
        ::CreateFileW(Wide(stl), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);
    EXPECT_TRUE((*reading)->CanSeek());
    // Size 7 is the length of "solid x", so the stream still sees the file after another handle
    // has written to it.
    EXPECT_EQ((*reading)->Size(), 7);
}

TEST(FilesWin32, AFolderDoesNotOpenAsAStreamOrAnOutput) {
    const TTempDir dir;
    EXPECT_FALSE(TFileStream::Open(dir.Path().u16string()));
    const auto kind = ExamineFile(dir.Path().u16string());
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->what, TFileKind::Folder);
    // A folder's name is refused as ACCESS_DENIED before any replacement begins.
    EXPECT_EQ(CreateReplacingFile(dir.Path().u16string()).Error(), ERROR_ACCESS_DENIED);
}

TEST(ReplacingFileWin32, TakesThePlaceOnlyAtCloseAndLeavesNothingBehind) {
    const TTempDir dir;
    const std::u16string raw = In(dir, u"part.raw");
    test::WriteWholeFile(dir.Path() / "part.raw", "old");
    {
        auto replacing = CreateReplacingFile(raw);
        ASSERT_TRUE(replacing) << replacing.Error();
        WriteAll(**replacing, "new content");
        // Until Close the target keeps its old content, and the new bytes go to a temporary file,
        // the second entry counted below.
        EXPECT_EQ(test::ReadWholeFile(dir.Path() / "part.raw"), "old");
        EXPECT_EQ(Entries(dir).size(), 2u); // the temporary file beside it
        ASSERT_TRUE((*replacing)->Close());
    }
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "part.raw"), "new content");
    EXPECT_EQ(Entries(dir), std::vector<std::u16string>{u"part.raw"});

    // Discarded, or dropped without Close: the old file stays, alone.
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "discarded" : "dropped");
        auto replacing = CreateReplacingFile(raw);
        ASSERT_TRUE(replacing);
        WriteAll(**replacing, "lost");
        if (discard) {
            (*replacing)->Discard();
            EXPECT_TRUE((*replacing)->Close());
        }
        // Resetting the owning pointer destroys the file object, so its destructor must do the
        // cleanup itself.
        replacing.Value().reset();
        EXPECT_EQ(test::ReadWholeFile(dir.Path() / "part.raw"), "new content");
        EXPECT_EQ(Entries(dir), std::vector<std::u16string>{u"part.raw"});
    }

    // A new name is created at Close.
    auto fresh = CreateReplacingFile(In(dir, u"fresh.raw"));
    ASSERT_TRUE(fresh);
    WriteAll(**fresh, "fresh");
    EXPECT_FALSE(fs::exists(dir.Path() / "fresh.raw"));
    ASSERT_TRUE((*fresh)->Close());
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "fresh.raw"), "fresh");
}

TEST(ReplacingFileWin32, AFailingStepReplacesNothing) {
    const TTempDir dir;
    const std::u16string raw = In(dir, u"part.raw");
    test::WriteWholeFile(dir.Path() / "part.raw", "old");
    TReplaceOptions options;
    // The injected sync step fails with a set last error, so Close must report that very code and
    // then leave the target untouched.
    options.syncFile = [](int) {
        ::SetLastError(ERROR_DISK_FULL);
        return -1;
    };
    auto replacing = CreateReplacingFile(raw, options);
    ASSERT_TRUE(replacing);
    WriteAll(**replacing, "new");
    EXPECT_EQ((*replacing)->Close().Error(), ERROR_DISK_FULL);
    // Only after destruction is the temporary required to be gone as well.
    replacing.Value().reset();
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "part.raw"), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::u16string>{u"part.raw"});
}

TEST(ReplacingFileWin32, AReadOnlyFileIsRefusedBeforeAnyWork) {
    const TTempDir dir;
    const std::u16string raw = In(dir, u"part.raw");
    test::WriteWholeFile(dir.Path() / "part.raw", "old");
    // A read-only target is refused at creation, before any temporary file is written beside it.
    ASSERT_TRUE(::SetFileAttributesW(Wide(raw), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(CreateReplacingFile(raw).Error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Entries(dir), std::vector<std::u16string>{u"part.raw"});
    ::SetFileAttributesW(Wide(raw), FILE_ATTRIBUTE_NORMAL);
}

TEST(ReplacingFileWin32, WaitsForAProgramThatHoldsTheTargetForAMoment) {
    const TTempDir dir;
    const std::u16string raw = In(dir, u"part.raw");
    test::WriteWholeFile(dir.Path() / "part.raw", "old");
    auto replacing = CreateReplacingFile(raw);
    ASSERT_TRUE(replacing);
    WriteAll(**replacing, "new");
    // A scanner's way: open for reading, without sharing deletion, so that
    // the file can be neither replaced nor renamed until it lets go.
    const HANDLE scanner =
        ::CreateFileW(Wide(raw), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    std::thread release([scanner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::CloseHandle(scanner);
    });
    const TStatus closed = (*replacing)->Close();
    // Joining before the checks makes sure the scanner's handle is closed whatever Close returned.
    release.join();
    EXPECT_TRUE(closed) << closed.Error();
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "part.raw"), "new");
    EXPECT_EQ(Entries(dir), std::vector<std::u16string>{u"part.raw"});
}

TEST(ReplacingFileWin32, DevicesAndStandardOutputAreWrittenInPlace) {
    // A device name is opened and written directly, with no temporary beside it, and closes
    // without any replacement.
    auto device = CreateReplacingFile(u"NUL");
    ASSERT_TRUE(device) << device.Error();
    EXPECT_TRUE((*device)->IsCharDevice());
    WriteAll(**device, "gone");
    EXPECT_TRUE((*device)->Close());
    // An empty name is accepted too, the case the test's name ties to standard output.
    EXPECT_TRUE(CreateReplacingFile(u""));
}

TEST(FilesWin32, ANamedPipeIsNeverOpenedToLookAtIt) {
    // The process id makes the pipe name unique to this run.
    const std::u16string name = u"\\\\.\\pipe\\trimeld-test-" + IntToText(::GetCurrentProcessId());
    // One instance: a client that connected only to look would take it.
    const HANDLE server = ::CreateNamedPipeW(Wide(name), PIPE_ACCESS_INBOUND,
                                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    // Each inquiry here must answer without connecting: ExamineFile gives Other, read access is
    // granted, a pipe is never the same file even as itself, and IdentifyFile's result is ignored.
    const auto kind = ExamineFile(name);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->what, TFileKind::Other);
    EXPECT_TRUE(CheckReadAccess(name));
    EXPECT_FALSE(SameFile(name, name));
    (void)IdentifyFile(name);
    // The single instance must still be free, which shows that none of the calls above connected
    // as a client.
    const HANDLE client =
        ::CreateFileW(Wide(name), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << "the one instance was taken: " << ::GetLastError();
    if (client != INVALID_HANDLE_VALUE)
        ::CloseHandle(client);
    ::CloseHandle(server);
}

TEST(FilesWin32, IdentityIgnoresCaseAndSpelling) {
    const TTempDir dir;
    test::WriteWholeFile(dir.Path() / "a.stl", "solid");
    EXPECT_TRUE(SameFile(In(dir, u"a.stl"), In(dir, u"A.STL")));
    // The missing "sub" folder vanishes with "..", so the two spellings name one file.
    EXPECT_TRUE(SameFile(In(dir, u"a.stl"), dir.Path().u16string() + u"/sub/../a.stl"));
    EXPECT_FALSE(SameFile(In(dir, u"a.stl"), In(dir, u"b.stl")));
    EXPECT_EQ(IdentifyFile(In(dir, u"a.stl")), IdentifyFile(In(dir, u"A.Stl")));
    // Files yet to be created: their folder and their name, without case.
    EXPECT_EQ(IdentifyFile(In(dir, u"new.raw")), IdentifyFile(In(dir, u"NEW.RAW")));
    EXPECT_NE(IdentifyFile(In(dir, u"new.raw")), IdentifyFile(In(dir, u"other.raw")));
}

TEST(CodePageWin32, TheSystemsSingleByteCodePageOrWindows1252) {
    const UINT system = ::GetACP();
    // Only the code pages the test counts as single-byte are taken from the system; any other
    // gives 1252.
    const bool singleByte = system == 874 || (system >= 1250 && system <= 1258);
    EXPECT_EQ(AnsiCodePage(), singleByte ? system : 1252u);
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const char in = static_cast<char>(byte);
        wchar_t out = 0;
        // The system must turn each high byte into exactly one unit, which serves as the
        // reference.
        ASSERT_EQ(::MultiByteToWideChar(AnsiCodePage(), 0, &in, 1, &out, 1), 1);
        const char16_t decoded = DecodeAnsiByte(static_cast<unsigned char>(byte));
        EXPECT_GE(decoded, 0x80);
        // Where the system maps a high byte below 0x80, the layer keeps its own value of at least
        // 0x80, so only higher results are compared; the round trip back to the byte is still
        // required for every byte.
        if (out >= 0x80) {
            EXPECT_EQ(decoded, static_cast<char16_t>(out));
        }
        EXPECT_EQ(EncodeAnsiChar(decoded), in);
    }
    if (AnsiCodePage() == 1252) {
        // In code page 1252, byte 0x80 and the euro sign U+20AC map to each other in both
        // directions.
        EXPECT_EQ(DecodeAnsiByte(0x80), u'\u20AC');
        EXPECT_EQ(EncodeAnsiChar(u'\u20AC'), '\x80');
    }
}

TEST(ProcessorsWin32, TheProcessorsOfTheAffinityMask) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
    // The count is the number of set bits in the process affinity mask, not the system mask, and
    // never below one.
    EXPECT_EQ(AvailableProcessors(), static_cast<unsigned>(std::popcount(process)));
    EXPECT_GE(AvailableProcessors(), 1u);
}

} // namespace
} // namespace trimeld::platform
