// The cases that depend on POSIX behaviour: errno values, devices such as
// /dev/full and /proc, names as bytes.
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace trimeld::platform {
namespace {

TEST(CodePage, EncodesUnrepresentableCharactersAsQuestionMarks) {
    EXPECT_EQ(EncodeAnsi(u"a\u0142\u20AC\U0001F600z"), "a?\x80??z");
}

} // namespace
} // namespace trimeld::platform
