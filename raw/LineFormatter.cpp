/*
 * Builds RAW text from triangles. Each method writes into the caller's buffer and returns the new
 * end, so TriangleLine chains TriangleText, PointText and NumberText, with single blanks between
 * the numbers and the encoded line end last.
 */
#include "raw/LineFormatter.h"

#include "platform/CodePage.h"
#include "raw/NumberText.h"

#include <cstring>

namespace trimeld {

// Keeps the header's bound in step with cMAX_NUMBER_TEXT: nine numbers and the eight blanks
// between them.
static_assert(cMAX_TRIANGLE_TEXT == 9 * cMAX_NUMBER_TEXT + 8);

TLineFormatter::TLineFormatter(const TRawWriterSettings& settings)
    : decimals(settings.Decimal), precision(settings.Precision),
      separator(platform::EncodeAnsiChar(settings.DecimalPoint)),
      lineEnd(platform::EncodeAnsi(settings.LineEnd)) {}

TLineFormatter TLineFormatter::WithDigits(std::uint8_t decimal,
                                          std::uint8_t newPrecision) const noexcept {
    TLineFormatter other = *this;
    other.decimals = decimal;
    other.precision = newPrecision;
    return other;
}

char* TLineFormatter::NumberText(char* out, float c) const noexcept {
    // With six decimals and '.' as the separator, 1.0f gives "1.000000".
    return FormatNumber(out, c, decimals, precision, separator);
}

char* TLineFormatter::PointText(char* out, const TPoint3D& p) const noexcept {
    out = NumberText(out, p.x);
    *out++ = ' ';
    out = NumberText(out, p.y);
    *out++ = ' ';
    return NumberText(out, p.z);
}

char* TLineFormatter::TriangleText(char* out, const TTriangle3D& tr) const noexcept {
    out = PointText(out, tr.a);
    *out++ = ' ';
    out = PointText(out, tr.b);
    *out++ = ' ';
    return PointText(out, tr.c);
}

char* TLineFormatter::TriangleLine(char* out, const TTriangle3D& tr) const noexcept {
    out = TriangleText(out, tr);
    // No terminator is written; the caller's buffer must hold MaxLineSize() bytes.
    std::memcpy(out, lineEnd.data(), lineEnd.size());
    return out + lineEnd.size();
}

} // namespace trimeld
