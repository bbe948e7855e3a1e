/*
 * Checks the window's pure helpers against fixed results: the folder the open dialog starts in,
 * the directory part of a name, the dialog filter built from a "|" list, pixel scaling by density,
 * and centring a window on the desktop.
 */
#include "winapp/WindowRules.h"

#include <gtest/gtest.h>

#include <string>

namespace trimeld::winapp {
namespace {

TEST(WindowRules, InitialFolderKeepsDriveRootsAndTakesOnlyBackslashAndColon) {
    struct Case {
        std::u16string stlName;
        std::u16string folder;
    };
    // A trailing separator is dropped, except where the folder is a root such as "C:\" or "\".
    const Case cases[] = {
        {u"", u""},
        {u"part.stl", u""},
        {u"C:\\models\\part.stl", u"C:\\models"},
        {u"C:\\part.stl", u"C:\\"},
        {u"C:part.stl", u"C:"},
        // "/" is no separator: the directory part ends at the ":"
        {u"C:/models/part.stl", u"C:"},
        {u"models/part.stl", u""},
        {u"\\\\server\\share\\part.stl", u"\\\\server\\share"},
        {u"\\part.stl", u"\\"},
        {u"C:\\models\\", u"C:\\models"},
    };
    for (const Case& c : cases) {
        // Each char16_t is narrowed to one char, which holds for these ASCII names.
        SCOPED_TRACE(std::string(c.stlName.begin(), c.stlName.end()));
        EXPECT_EQ(InitialFolder(c.stlName), c.folder);
    }
}

TEST(WindowRules, DirectoryPartEndsAtTheLastSeparator) {
    EXPECT_EQ(DirectoryPart(u"C:\\a.b\\part"), u"C:\\a.b\\");
    EXPECT_EQ(DirectoryPart(u"D:part"), u"D:");
    EXPECT_EQ(DirectoryPart(u"a/b"), u"");
}

TEST(WindowRules, OpenFilterSeparatesPairsWithNulsAndEndsInTwo) {
    const std::u16string filter = OpenFilter(u"STL |*.stl|*.*|*.*");
    // 19 units: "STL " (4), NUL, "*.stl" (5), NUL, "*.*" (3), NUL, "*.*" (3), NUL.
    EXPECT_EQ(filter, std::u16string(u"STL \0*.stl\0*.*\0*.*\0", 19));
    // c_str() adds the second closing NUL the dialog looks for.
    EXPECT_EQ(filter.c_str()[filter.size()], u'\0');
}

TEST(WindowRules, ScaledRoundsToTheNearestPixel) {
    EXPECT_EQ(Scaled(517, 96), 517);
    EXPECT_EQ(Scaled(517, 144), 776); // 775.5 goes up
    EXPECT_EQ(Scaled(11, 120), 14);   // 13.75
    EXPECT_EQ(Scaled(23, 192), 46);
}

TEST(WindowRules, CentredPositionStaysInsideTheDesktopsCorner) {
    // (1024 - 523) / 2 = 250.5 gives 250; (768 - 242) / 2 = 263.
    EXPECT_EQ(CentredPosition({0, 0, 1024, 768}, 523, 242), (TPoint{250, 263}));
    // Monitors left of the primary one: the desktop starts at a negative x.
    EXPECT_EQ(CentredPosition({-1920, 0, 3840, 1080}, 500, 200), (TPoint{-250, 440}));
    // A window larger than the desktop goes to the desktop's corner, not to a negative place.
    EXPECT_EQ(CentredPosition({0, 0, 400, 300}, 523, 342), (TPoint{0, 0}));
}

} // namespace
} // namespace trimeld::winapp
