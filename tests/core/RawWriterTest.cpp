/*
 * Tests TRawWriter, which formats each triangle as a text line ending in "\r\n", and TBlockWriter,
 * which buffers text and hands it out in fixed-size blocks. The writers reach either a real
 * temporary folder or a TFakeDisk through an opener. The fake disk records each write as one
 * block, counts closes, can fail the write at a given index with an errno, and can act as a
 * character device. The tests check truncation at construction, number formatting, block
 * splitting, failures kept at Close or swallowed by the destructor, the I/O error raised when no
 * file is open, and the name-length limit.
 */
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

TEST(RawWriter, CreatingEmptiesTheFileAndNoTriangleLeavesZeroBytes) {
    TTempDir dir;
    const fs::path raw = dir.Path() / "out.raw";
    test::WriteWholeFile(raw, "old content");
    TRawWriter writer(dir.Name("out.raw"));
    EXPECT_EQ(writer.Status(), RW_OK);
    // Construction alone truncates an existing file, and writing no triangle leaves no bytes at
    // all, not even a line end.
    EXPECT_EQ(fs::file_size(raw), 0u); // emptied at once, before any write
    writer.Close();
    EXPECT_EQ(fs::file_size(raw), 0u);
}

TEST(RawWriter, WritesOneLinePerTriangle) {
    TTempDir dir;
    {
        TRawWriter writer(dir.Name("out.raw"));
        writer.Add(cUNIT);
        // 1e12f is really 999999995904 and comes out in exponent form as 9.999999959E11;
        // 12345.6789f is stored as 12345.678711; -0.0 loses its sign; 6e-7 rounds to six decimals
        // as 0.000001.
        writer.Add(TTriangle3D{{-2.5f, 0.1f, 1e12f}, {12345.6789f, -0.0f, 6e-7f}, {0, 0, 0}});
    } // released without Close: the destructor closes
    EXPECT_EQ(ReadWholeFile(dir.Path() / "out.raw"),
              cUNIT_LINE + "-2.500000 0.100000 9.999999959E11 12345.678711 0.000000 0.000001 "
                           "0.000000 0.000000 0.000000\r\n");
}

TEST(RawWriter, FileReceivesWhole128ByteBlocksAndTheRestAtClose) {
    TFakeDisk disk;
    TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
    for (int i = 0; i < 100; ++i)
        writer.Add(cUNIT);
    // Each line is 82 bytes, so 100 lines make 8200 bytes: 64 full 128-byte blocks (8192) go out
    // while adding, and the last 8 bytes only at Close.
    ASSERT_EQ(disk.blocks.size(), 64u);
    for (const auto& block : disk.blocks)
        EXPECT_EQ(block.size(), 128u);
    writer.Close();
    ASSERT_EQ(disk.blocks.size(), 65u);
    EXPECT_EQ(disk.blocks.back().size(), 8u);
    EXPECT_EQ(disk.Content().size(), 8200u);
    // The second Close must not write again or close twice: the close count stays 1 and the block
    // count stays 65.
    writer.Close(); // a second Close does nothing
    EXPECT_EQ(disk.closes, 1);
    EXPECT_EQ(disk.blocks.size(), 65u);
}

TEST(RawWriter, BlockSizeIsAConstructionParameter) {
    TFakeDisk disk;
    TRawWriter writer(u"x.raw", 4096, disk.Opener());
    for (int i = 0; i < 100; ++i)
        writer.Add(cUNIT);
    // With 4096-byte blocks the same 8200 bytes give two full blocks of 8192 bytes, and Close
    // writes the remaining 8.
    ASSERT_EQ(disk.blocks.size(), 2u);
    EXPECT_EQ(disk.blocks[0].size(), 4096u);
    writer.Close();
    EXPECT_EQ(disk.blocks.back().size(), 8200u - 8192u);
}

TEST(RawWriter, CharacterDeviceReceivesEveryPieceAtOnce) {
    TFakeDisk disk;
    disk.charDevice = true;
    TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
    writer.Add(cUNIT);
    writer.AddLabel(u"a");
    // On a character device nothing is buffered: the 80-byte triangle text, its line end and the
    // label "a" each go out as their own write, four in all here.
    ASSERT_EQ(disk.blocks.size(), 4u);
    EXPECT_EQ(disk.blocks[0].size(), 80u);
    EXPECT_EQ(disk.blocks[1], "\r\n");
    EXPECT_EQ(disk.blocks[2], "a");
}

TEST(RawWriter, FailedWriteAtCloseIsKeptNotRaised) {
    TFakeDisk disk;
    // The 82-byte line fits in the buffer, so write 0 is the one at Close; it fails, and the error
    // is kept in LastCloseError instead of being thrown, while the file is still closed once.
    disk.failAt = 0;
    disk.failError = ENOSPC;
    {
        TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
        writer.Add(cUNIT);
        EXPECT_NO_THROW(writer.Close());
        EXPECT_EQ(writer.LastCloseError(), ENOSPC);
        EXPECT_EQ(disk.closes, 1);
    }
    EXPECT_TRUE(disk.blocks.empty());
}

TEST(RawWriter, ReleasingAWriterWhoseLastWriteFailsRaisesNothing) {
    TFakeDisk disk;
    disk.failAt = 1;
    disk.failError = EIO;
    {
        TRawWriter writer(u"x.raw", cOUT_BUFFER_SIZE, disk.Opener());
        writer.Add(cUNIT);
        // 164 bytes: write 0 sends the first 128 and succeeds, and write 1, the destructor's flush
        // of the other 36 bytes, fails with EIO and must not escape.
        writer.Add(cUNIT); // first block out, 36 bytes wait in the buffer
    }                      // the destructor's write fails: nothing escapes
    EXPECT_EQ(disk.Content(), (cUNIT_LINE + cUNIT_LINE).substr(0, 128));
    EXPECT_EQ(disk.closes, 1);
    // The destructor is declared noexcept, so a throwing flush inside it would terminate the
    // program.
    static_assert(std::is_nothrow_destructible_v<TRawWriter>);
}

TEST(RawWriter, FileThatCannotBeCreatedRaises103OnWrite) {
    TTempDir dir;
    TRawWriter writer(dir.Name("no/such/folder.raw"));
    EXPECT_EQ(writer.Status(), RW_IO_ERROR);
    // With no file open, Add and AddLabel raise the same I/O error even for an empty label, and
    // Close may still be called repeatedly.
    EXPECT_THAT([&] { writer.Add(cUNIT); }, ThrowsMessage<TIoError>(StrEq("I/O error 103")));
    EXPECT_THAT([&] { writer.AddLabel(u""); }, ThrowsMessage<TIoError>(StrEq("I/O error 103")));
    writer.Close();
    writer.Close();
    // Open on a good name brings the writer back.
    writer.Open(dir.Name("good.raw"));
    EXPECT_EQ(writer.Status(), RW_OK);
    writer.AddEndLine();
    writer.Close();
    EXPECT_EQ(ReadWholeFile(dir.Path() / "good.raw"), "\r\n");
    // After Close, any write again raises the error a failed open gives.
    EXPECT_THAT([&] { writer.AddEndLine(); }, ThrowsMessage<TIoError>(StrEq("I/O error 103")));
}

TEST(RawWriter, NameLimitIs259CodeUnitsAfterTheFirstNul) {
    TTempDir dir;
    const std::u16string folder = dir.Name("");
    // dir.Name("") gives the folder with its trailing separator, which is padded with one letter
    // to exactly 259 and 260 code units.
    const std::u16string name259 = folder + std::u16string(259 - folder.size(), u'n');
    const std::u16string name260 = folder + std::u16string(260 - folder.size(), u'm');
    {
        TRawWriter writer(name259);
        EXPECT_EQ(writer.Status(), RW_OK);
    }
    EXPECT_TRUE(fs::exists(platform::ToUtf8(name259)));
    TIoError* caught = nullptr;
    try {
        TRawWriter writer(name260);
    } catch (TIoError& failure) {
        caught = &failure;
        // The over-long name fails in the constructor itself, and the message carries the whole
        // name.
        EXPECT_EQ(failure.Code(), 3);
        EXPECT_EQ(failure.Message(), u"Invalid file name - " + name260);
    }
    EXPECT_NE(caught, nullptr);
    EXPECT_FALSE(fs::exists(platform::ToUtf8(name260)));
    // Only the part before a NUL counts, and only that part is created.
    TRawWriter cut(name259 + u'\0' + u"tail");
    EXPECT_EQ(cut.Status(), RW_OK);
    // Open with a name too long leaves the writer closed with Status RW_OK.
    TRawWriter writer(dir.Name("a.raw"));
    writer.Close();
    // An Open that fails on length leaves the writer closed yet with Status RW_OK, so Status alone
    // does not show that writes will raise.
    EXPECT_THROW(writer.Open(name260), TIoError);
    EXPECT_EQ(writer.Status(), RW_OK);
    EXPECT_THROW(writer.AddEndLine(), TIoError);
}

// Lines written together leave what their texts and line ends written one
// by one leave: the same blocks (on a device the same pieces), and at a
// failed write the same bytes before it and the same failure.
TEST(BlockWriter, LinesTogetherLeaveWhatEachTextAndLineEndLeaves) {
    // Two 80-byte texts, an empty one and a short one, so lines of several lengths cross block
    // borders.
    const std::string texts[] = {cUNIT_LINE.substr(0, 80), "", "1 2 3", cUNIT_LINE.substr(0, 80)};
    std::string lines;
    for (const std::string& text : texts)
        lines += text + "\r\n";
    // Returns the failure text, empty when no write fails, and always closes, so the bytes flushed
    // at Close are compared too.
    const auto write = [&](TFakeDisk& disk, std::size_t blockSize, bool together) {
        std::string failure;
        TBlockWriter blocks(blockSize, disk.Opener());
        EXPECT_TRUE(blocks.Open(u"x.raw"));
        try {
            if (together) {
                blocks.WriteLines(lines, "\r\n");
            } else {
                for (const std::string& text : texts) {
                    blocks.Write(text);
                    blocks.Write("\r\n");
                }
            }
        } catch (const TIoError& io) {
            failure = io.what();
        }
        blocks.Close();
        return failure;
    };
    for (const bool device : {false, true}) {
        // Blocks of 4 bytes split every line, while the larger size keeps lines whole; failAt -1
        // means no write fails.
        for (const std::size_t blockSize : {std::size_t{4}, cOUT_BUFFER_SIZE}) {
            for (const int failAt : {-1, 0, 3, 9}) {
                SCOPED_TRACE(std::to_string(blockSize) + (device ? ", device" : "") +
                             ", failing write " + std::to_string(failAt));
                TFakeDisk together;
                together.charDevice = device;
                together.failAt = failAt;
                together.failError = ENOSPC;
                // Copying the configured disk gives both runs identical settings and an empty
                // record.
                TFakeDisk apart = together;
                EXPECT_EQ(write(together, blockSize, true), write(apart, blockSize, false));
                EXPECT_EQ(together.blocks, apart.blocks);
            }
        }
    }
    // No line is no write, even without a file.
    TBlockWriter closed;
    // A writer that was never opened accepts an empty WriteLines as no write at all, yet Write
    // raises even for empty text.
    EXPECT_NO_THROW(closed.WriteLines("", "\r\n"));
    EXPECT_THROW(closed.Write(""), TIoError);
}

} // namespace
} // namespace trimeld
