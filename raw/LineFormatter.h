#pragma once

#include "geometry/CommonTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trimeld {

/// The longest triangle text: nine number texts and eight blanks.
inline constexpr std::size_t cMAX_TRIANGLE_TEXT = 9 * 64 + 8;

/// The formatting settings.
struct TRawWriterSettings {
    char16_t DecimalPoint = u'.';
    std::uint8_t Decimal = 6;
    std::uint8_t Precision = 11;
    std::u16string LineEnd = u"\r\n";
};

/// How RAW text is made: the number rule (digits after the separator, most
/// significant digits, the separator byte) and the bytes that end a line. A
/// value that never changes once made, so threads may share one.
class TLineFormatter {
public:
    /// The rule of the settings, the separator and the line end in the code
    /// page.
    explicit TLineFormatter(const TRawWriterSettings& settings = {});

    /// The same separator and line end with other digits.
    [[nodiscard]] TLineFormatter WithDigits(std::uint8_t decimal,
                                            std::uint8_t precision) const noexcept;

    /// Each writes its text into out and returns its end: a number text
    /// needs room for cMAX_NUMBER_TEXT bytes, a point or triangle text for
    /// cMAX_TRIANGLE_TEXT, a triangle line (its text and the line end) for
    /// MaxLineSize().
    char* NumberText(char* out, float c) const noexcept;
    char* PointText(char* out, const TPoint3D& p) const noexcept;
    char* TriangleText(char* out, const TTriangle3D& tr) const noexcept;
    char* TriangleLine(char* out, const TTriangle3D& tr) const noexcept;

    /// The bytes of the line end.
    [[nodiscard]] std::string_view LineEnd() const noexcept { return lineEnd; }
    /// The longest triangle line.
    [[nodiscard]] std::size_t MaxLineSize() const noexcept {
        return cMAX_TRIANGLE_TEXT + lineEnd.size();
    }

private:
    unsigned decimals = 6;
    unsigned precision = 11;
    char separator = '.';
    std::string lineEnd;
};

} // namespace trimeld
