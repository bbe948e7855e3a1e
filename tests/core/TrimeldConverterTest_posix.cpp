// The cases that depend on POSIX behaviour: errno values, devices such as
// /dev/full and /proc, names as bytes.
#include "stl/TrimeldConverter.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace trimeld {
namespace {

using ::testing::ThrowsMessage;

TEST(TrimeldConverter, FolderRaisesTheFileOpenFailure) {
    test::TTempDir dir;
    TTrimeldConverter conv(u"x.stl");
    EXPECT_THAT([&] { conv.LoadFromFile(dir.Name("")); },
                ThrowsMessage<TFileOpenError>(::testing::EndsWith(
                    "\". " + platform::ToUtf8(platform::SystemErrorText(EISDIR)))));
}

TEST(TrimeldConverter, ReadErrorOfARealFileNamesTheFile) {
    // Reading a process's own memory at address 0 fails in the kernel.
    TTrimeldConverter conv(u"/proc/self/mem");
    try {
        conv.Convert();
        ADD_FAILURE() << "no failure raised";
    } catch (const TIoError& failure) {
        EXPECT_EQ(failure.Message(), u"I/O error " + platform::IntToText(EIO));
        EXPECT_EQ(failure.Detail().fileName, u"/proc/self/mem");
        EXPECT_EQ(failure.Detail().operation, TOperation::Read);
    }
}

} // namespace
} // namespace trimeld
