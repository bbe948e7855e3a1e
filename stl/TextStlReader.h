#pragma once

#include "platform/Files.h"
#include "stl/StlFormat.h"

#include <cstdint>
#include <string_view>

namespace trimeld {

/// What a text reading is told, and what it finds besides its facets.
struct TTextReading {
    /// Read: allSolids, and the winding (any but Normal lets a normal say
    /// nan, inf or infinity).
    TReadOptions options;
    /// The 1-based number, counted in the file's line breaks, of the line
    /// last examined (0 before the first); at damage, the damaged line.
    std::int64_t lineNumber = 0;
    /// A non-blank line follows the ENDSOLID line that ended reading.
    bool contentAfterEnd = false;
    /// The first non-blank line is not a SOLID line, so nothing was read.
    bool noSolidLine = false;
    /// The solids holding facets after that ENDSOLID line, and their facets
    /// (counted by their FACET NORMAL lines, nothing else examined).
    std::int64_t solidsNotRead = 0;
    std::int64_t facetsNotRead = 0;
    /// At damage: what would read past it (a normal line another winding
    /// reads, or a facet whose orientation failed in the receiver).
    TStopRemedy remedy = TStopRemedy::None;
};

/// Reads text STL, passing each facet to sink once its ENDLOOP line has been
/// seen, from the stream's position to its end, streaming: the
/// text is split in chunks and never held whole. Returns normally when the
/// text ends cleanly (an ENDSOLID line not followed by a SOLID line that is
/// to be read, the end of the lines between facets or right after the SOLID
/// line, a first line that is not SOLID, or no non-blank line at all). With
/// options.allSolids a SOLID line right after an ENDSOLID line starts the
/// next solid, and a solid may be empty. Throws TDamageError on the first
/// damage, TFloatError for a coordinate beyond the single range and
/// TIoError when a read fails; the facet under way is then not passed on.
/// Lines ending inside a facet give "List index out of bounds (%d)" with the
/// index the next line would have among the non-blank lines. The text is read
/// as bytes of the ANSI code page; a UTF-8 marker at its start is passed over,
/// so that such a text of ASCII characters reads like one without the marker.
void ReadTextStl(platform::TStream& aStream, TFacetSink& sink, TTextReading& reading);

/// Receives the text facets of ReadTextStlDeferred: each point line in
/// reading order (the normal line, then the three vertex lines), then the
/// end of the facet at its ENDLOOP line. The receiver decodes the lines
/// later, in the same order, with DecodePointLine; a line that fails there is
/// where the reading would have stopped. Each returns false when nothing
/// more is wanted: reading then ends as if the text had ended there, without
/// a report.
class TTextFacetSink {
public:
    virtual ~TTextFacetSink() = default;
    /// A point line, trimmed, as bytes of the ANSI code page, valid only
    /// during the call. normal: the facet's normal line, else a vertex line.
    virtual bool AddPointLine(std::string_view text, bool normal, std::int64_t line) = 0;
    /// A point the reader decoded itself (a line longer than cLONG_POINT_LINE).
    virtual bool AddPoint(const TPoint3D& point, std::int64_t line) = 0;
    /// The facet whose four points came last is complete; line is its ENDLOOP line.
    virtual bool EndFacet(std::int64_t line) = 0;
};

/// ReadTextStl with the point lines left to the receiver: the same lines are
/// read and the same damage of the layout raised at the same line, but a
/// point line that would fail does not stop reading here. Lines longer than
/// cLONG_POINT_LINE bytes are decoded here, so that the receiver never
/// copies a long one, and fail here.
void ReadTextStlDeferred(platform::TStream& aStream, TTextFacetSink& sink, TTextReading& reading);

/// Point lines longer than this are decoded by the reader itself.
inline constexpr std::size_t cLONG_POINT_LINE = 160;

/// Decodes a trimmed point line. A normal line splits into exactly five
/// fields, the last three its numbers; a vertex line into exactly four, the
/// first VERTEX in any case of ASCII letters, then its numbers. Throws
/// TDamageError "Invalid Normal" or "Invalid Vertex" for other fields, then
/// the failure of ReadCoordinate for the first number that fails (a normal
/// line's fields shown upper-cased). nonFiniteNormal: a normal's number may
/// also be nan, inf or infinity, in any case, after an optional sign, and is
/// then read as that value.
[[nodiscard]] TPoint3D DecodePointLine(std::string_view text, bool normal,
                                       bool nonFiniteNormal = false);

/// For a point line that failed to decode under winding: the winding that
/// would read it, if any (a normal saying nan or inf, under Normal).
[[nodiscard]] TStopRemedy PointLineRemedy(std::string_view text, bool normal, TWinding winding);

/// A number field of a text line as a coordinate: the decimal parser, then
/// the single store. Throws TDamageError "'%s' is not a valid floating point
/// value" with the field as the line showed it (upper-cased in ASCII when
/// upperCased), or TFloatError "Floating point overflow".
[[nodiscard]] float ReadCoordinate(std::string_view field, bool upperCased);

} // namespace trimeld
