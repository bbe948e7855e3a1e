// The cases that depend on POSIX behaviour: errno values, devices such as
// /dev/full and /proc, names as bytes.
#include "raw/RawWriter.h"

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
using test::TTempDir;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using test::cUNIT;
using test::cUNIT_LINE;

using test::TFakeDisk;

TEST(RawWriter, FailedBlockIsLostAndLaterWritesGoOn) {
    struct Case {
        int error;
        const char* text;
    };
    const Case cases[] = {
        {ENOSPC, "I/O error 28"},        {EIO, "I/O error 5"},
        {EACCES, "File access denied"},  {ENOENT, "The specified file was not found"},
        {EMFILE, "Too many open files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TFakeDisk disk;
        disk.failAt = 2; // the third block
        disk.failError = c.error;
        TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
        writer.Add(cUNIT); // 82 bytes
        writer.Add(cUNIT); // 164: block 1 out
        writer.Add(cUNIT); // 246: block 2 out
        writer.Add(cUNIT); // 328
        EXPECT_THAT([&] { writer.Add(cUNIT); }, ThrowsMessage<TIoError>(StrEq(c.text)));
        // Two blocks reached the file; the failed one and the rest of that
        // piece (and its line end) are gone, and the writer is still usable.
        EXPECT_EQ(disk.Content(),
                  (cUNIT_LINE + cUNIT_LINE + cUNIT_LINE + cUNIT_LINE).substr(0, 256));
        EXPECT_EQ(writer.Status(), RW_OK);
        writer.AddLabel(u"after");
        writer.Close();
        EXPECT_EQ(disk.blocks.back(), "after\r\n");
        EXPECT_EQ(writer.LastCloseError(), 0);
    }
}

TEST(RawWriter, DevFullFailsOnTheFirstPieceAndStaysOpen) {
    TRawWriter writer(u"/dev/full");
    EXPECT_EQ(writer.Status(), RW_OK);
    EXPECT_THAT([&] { writer.Add(cUNIT); }, ThrowsMessage<TIoError>(StrEq("I/O error 28")));
    EXPECT_THAT([&] { writer.AddEndLine(); }, ThrowsMessage<TIoError>(StrEq("I/O error 28")));
    EXPECT_EQ(writer.Status(), RW_OK);
    writer.Close();
    EXPECT_EQ(writer.LastCloseError(), 0); // nothing was left in the buffer
}

// A byte that is not UTF-8 is one code unit of the name, and shows as U+FFFD.
TEST(RawWriter, NameLimitCountsAStrayByteAsOneUnit) {
    TTempDir dir;
    const std::u16string folder = dir.Name("");
    const std::size_t room = 259 - folder.size();
    {
        TRawWriter writer(folder + std::u16string(room, u'\xDCFF'));
        EXPECT_EQ(writer.Status(), RW_OK);
    }
    EXPECT_TRUE(fs::exists(dir.Path() / std::string(room, '\xff')));
    try {
        TRawWriter writer(folder + std::u16string(room + 1, u'\xDCFF'));
        ADD_FAILURE() << "no failure raised";
    } catch (const TIoError& failure) {
        EXPECT_EQ(failure.Message(),
                  u"Invalid file name - " + folder + std::u16string(room + 1, u'\xFFFD'));
    }
}

TEST(RawWriter, SettingsChangeDigitsButNotSeparatorOrLineEnd) {
    TFakeDisk disk;
    TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
    writer.SetSettings({u',', 2, 4, u"\n"});
    writer.Add(12345.678f);
    writer.AddEndLine();
    writer.Add(123.456f);
    writer.AddEndLine();
    writer.SetSettings({u'.', 0, 11, u"\r\n"});
    writer.Add(TPoint3D{2.5f, 0.4f, -0.6f});
    writer.AddLabel(u"za\u017C\u00F3\u0142\u0107 \u20AC");
    writer.Close();
    EXPECT_EQ(disk.Content(), "1.235E04\r\n123.50\r\n3 0 -1za?\xF3?? \x80\r\n");
    EXPECT_EQ(writer.Settings().Decimal, 0);
}

} // namespace
} // namespace trimeld
