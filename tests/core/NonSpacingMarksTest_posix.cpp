// The table of non-spacing marks against ICU, which it was generated from
// and which only the Linux build links.
#include "stl/TextRules.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

namespace trimeld {
namespace {

TEST(NonSpacingMarks, TableEqualsIcuForEveryCodeUnit) {
    int marks = 0;
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const bool icu = u_charType(static_cast<UChar32>(unit)) == U_NON_SPACING_MARK;
        marks += icu ? 1 : 0;
        ASSERT_EQ(IsNonSpacingMark(static_cast<char16_t>(unit)), icu)
            << "U+" << std::hex << static_cast<unsigned>(unit)
            << " (regenerate stl/NonSpacingMarks.inc with scripts/gen_nonspacing_marks.sh)";
    }
    EXPECT_GT(marks, 1000); // ICU answered: the BMP holds well over a thousand
}

} // namespace
} // namespace trimeld
