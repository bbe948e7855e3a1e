// The failure texts by the codes Windows reports.
#include "base/Failures.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace trimeld {
namespace {

// Only some Windows codes get texts of their own. Every other code falls back to "I/O error"
// followed by the number itself, as the path-not-found, disk-full and sharing-violation cases
// expect.
TEST(FailuresWin32, SystemCodesWithTextsOfTheirOwn) {
    struct Case {
        const char* what;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"file not found", ERROR_FILE_NOT_FOUND, "The specified file was not found"},
        {"path not found", ERROR_PATH_NOT_FOUND, "I/O error 3"},
        {"too many files", ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
        {"access denied", ERROR_ACCESS_DENIED, "File access denied"},
        {"disk full", ERROR_DISK_FULL, "I/O error 112"},
        {"sharing violation", ERROR_SHARING_VIOLATION, "I/O error 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is a system failure of a write. So Code must hand back the Windows code
        // unchanged, and FromSystem must be true whichever text the code gets.
        const TIoError failure = TIoError::System(TOperation::Write, u"a.raw", c.code);
        EXPECT_EQ(failure.Code(), c.code);
        EXPECT_TRUE(failure.FromSystem());
        EXPECT_STREQ(failure.what(), c.text);
    }
    // The writer's own codes keep their texts.
    EXPECT_STREQ(TIoError::NotOpen().what(), "I/O error 103");
}

} // namespace
} // namespace trimeld
