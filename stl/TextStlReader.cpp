#include "stl/TextStlReader.h"

#include "platform/CodePage.h"
#include "stl/DecimalParser.h"
#include "stl/Orientation.h"
#include "stl/TextRules.h"

#include <limits>
#include <string>
#include <string_view>

namespace trimeld {
namespace {

constexpr char16_t cINVALID_NORMAL[] = u"Invalid Normal";
constexpr char16_t cINVALID_VERTEX[] = u"Invalid Vertex";
constexpr char16_t cOUTER_LOOP_NOT_FOUND[] = u"Outer Loop Not Found";
constexpr char16_t cEND_OF_LOOP_NOT_FOUND[] = u"End of Loop Not Found";
constexpr char16_t cEND_OF_FACET_NOT_FOUND[] = u"End of Facet Not found";

// The decimal separator of the reading's number format.
constexpr char cDECIMAL_SEPARATOR = '.';

bool IsVertexWord(std::string_view word) noexcept {
    return word.size() == cVERTEX_LABEL.size() && StartsWithUpper(cVERTEX_LABEL, word);
}

// A normal's number written as a word for a value that is not finite:
// U+0020 characters around it as around a number, an optional sign, then
// NAN, INF or INFINITY in any case of ASCII letters. "nan", "-Inf", "+INFINITY"
// are such words; "nan(1)", "in f", "infinit" are not.
bool ReadNonFiniteWord(std::string_view field, float& value) noexcept {
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    const auto is = [&](std::u16string_view word) {
        return field.size() == word.size() && StartsWithUpper(word, field);
    };
    if (is(u"NAN"))
        value = std::numeric_limits<float>::quiet_NaN();
    else if (is(u"INF") || is(u"INFINITY"))
        value = std::numeric_limits<float>::infinity();
    else
        return false;
    if (negative)
        value = -value;
    return true;
}

// The decoder. A normal line is a keyword line, which the reading
// upper-cases: its fields are split as they stand, since upper-casing moves
// no field boundary, and shown upper-cased.
TPoint3D DecodeLine(std::string_view text, bool normal, bool nonFiniteNormal) {
    TFieldViews fields;
    std::size_t first = 1;
    if (normal) {
        fields.Split(text, 5);
        if (fields.Count() != 5 || fields.More())
            throw TDamageError(cINVALID_NORMAL);
        first = 2;
    } else {
        fields.Split(text, 4);
        if (fields.Count() != 4 || fields.More() || !IsVertexWord(fields[0]))
            throw TDamageError(cINVALID_VERTEX);
    }
    const auto coordinate = [&](std::size_t index) {
        float value;
        if (nonFiniteNormal && normal && ReadNonFiniteWord(fields[index], value))
            return value;
        return ReadCoordinate(fields[index], normal);
    };
    // Component by component: a failing one leaves the earlier ones written.
    TPoint3D point{};
    point.x = coordinate(first);
    point.y = coordinate(first + 1);
    point.z = coordinate(first + 2);
    return point;
}

TStopRemedy LineRemedy(std::string_view text, bool normal, TWinding winding) {
    if (!normal || winding != TWinding::Normal)
        return TStopRemedy::None;
    try {
        (void)DecodeLine(text, true, true);
        return TStopRemedy::OppositeWinding;
    } catch (const TDamageError&) {
        return TStopRemedy::None;
    }
}

// Where the point lines go: decoded at once into the facet under way, or
// handed on to be decoded later.
class TNumbers {
public:
    TNumbers(TFacetSink& facetSink, TTextReading& textReading) noexcept
        : sink(&facetSink), reading(textReading) {}
    TNumbers(TTextFacetSink& lineSink, TTextReading& textReading) noexcept
        : deferred(&lineSink), reading(textReading) {}

    // which: 0 the normal, 1 to 3 the corners. Point and Facet return false
    // when the receiver wants nothing more.
    bool Point(int which, std::string_view text, std::int64_t line) {
        const bool normal = which == 0;
        if (deferred != nullptr) {
            if (text.size() <= cLONG_POINT_LINE)
                return deferred->AddPointLine(text, normal, line);
            return deferred->AddPoint(Decode(text, normal), line);
        }
        TPoint3D* const points[] = {&face.normal, &face.v1, &face.v2, &face.v3};
        *points[which] = Decode(text, normal);
        return true;
    }

    bool Facet(std::int64_t line) {
        if (deferred != nullptr)
            return deferred->EndFacet(line);
        try {
            return sink->AddFacet(face);
        } catch (const TDamageError&) {
            reading.remedy = OrientationRemedy(face, reading.options.winding);
            throw;
        }
    }

private:
    TPoint3D Decode(std::string_view text, bool normal) {
        const TWinding winding = reading.options.winding;
        try {
            return DecodeLine(text, normal, winding != TWinding::Normal);
        } catch (const TDamageError&) {
            reading.remedy = LineRemedy(text, normal, winding);
            throw;
        }
    }

    TFacetSink* sink = nullptr;
    TTextFacetSink* deferred = nullptr;
    TTextReading& reading;
    // Filled line by line; a facet that fails part-way is never passed on.
    TSTLFace face{};
};

// Walks the non-blank lines of the text with one cursor, in the order the
// accepted layout expects them. The cursor counts non-blank lines from 0, as
// an index into the text's lines with the blank ones deleted would; the
// lines are produced as the walk needs them and never held together.
// Keyword lines are tested as if upper-cased, without making the copy: the
// prefix tests fold a-z themselves, and upper-casing moves no field
// boundary, so a normal line is split as it stands.
class TTextStlWalk {
public:
    using TView = std::string_view;

    TTextStlWalk(TAnsiLineReader& lineReader, TNumbers& numberSink, TTextReading& textReading)
        : lines(lineReader), numbers(numberSink), reading(textReading),
          lineNumber(textReading.lineNumber) {}

    void Run() {
        lineNumber = 0;
        // Running out of lines at the top of the facet loop is the normal end
        // of a text without an ENDSOLID line, and no failure.
        if (!Advance())
            return;
        if (!StartsWithUpper(cSOLID_LABEL, current)) {
            reading.noSolidLine = true;
            return;
        }
        // One solid a round, from its SOLID line.
        for (;;) {
            if (!Advance())
                return;
            // Where every solid is read, one may be empty; otherwise a solid
            // is read as the first always was, and a facet must follow.
            const bool empty =
                reading.options.allSolids && StartsWithUpper(cENDSOLID_LABEL, current);
            if (!empty && !ReadFacets())
                return;
            if (!NextSolid())
                return;
        }
    }

private:
    // The facets of a solid from the current line on. False when the lines
    // end (or the receiver wants no more, as if they ended), true at the
    // solid's ENDSOLID line.
    bool ReadFacets() {
        for (;;) {
            if (StartsWithUpper(cFACETNORMAL_LABEL, current) && !ReadFacet())
                return false;
            // A line that starts no facet is passed over; ENDFACET must follow it.
            MustAdvance();
            if (!StartsWithUpper(cENDFACET_LABEL, current))
                throw TDamageError(cEND_OF_FACET_NOT_FOUND);
            if (!Advance())
                return false;
            if (StartsWithUpper(cENDSOLID_LABEL, current))
                return true;
        }
    }

    // At an ENDSOLID line: true when a SOLID line follows and every solid is
    // read. Otherwise reading ends there, and what follows is only looked at.
    bool NextSolid() {
        const std::int64_t endLine = lineNumber;
        if (!Advance())
            return false;
        if (StartsWithUpper(cSOLID_LABEL, current)) {
            if (reading.options.allSolids)
                return true;
            CountSolidsNotRead();
        }
        reading.contentAfterEnd = true;
        lineNumber = endLine;
        return false;
    }

    // From the current SOLID line to the end: the solids that hold facets,
    // and their facets, by their keyword lines alone.
    void CountSolidsNotRead() {
        std::int64_t facets = 0; // of the solid under way
        do {
            if (StartsWithUpper(cSOLID_LABEL, current)) {
                reading.solidsNotRead += facets > 0 ? 1 : 0;
                facets = 0;
            } else if (StartsWithUpper(cFACETNORMAL_LABEL, current)) {
                ++facets;
                ++reading.facetsNotRead;
            }
        } while (Advance());
        reading.solidsNotRead += facets > 0 ? 1 : 0;
    }

    // False when the receiver wants no more.
    bool ReadFacet() {
        if (!DecodeSTLNormals(current))
            return false;
        MustAdvance();
        // Without its OUTER LOOP line the facet would get the corners of the
        // facet before it, a triangle the file does not hold: a format error.
        if (!StartsWithUpper(cOUTERLOOP_LABEL, current))
            throw TDamageError(cOUTER_LOOP_NOT_FOUND);
        for (int corner = 1; corner <= 3; ++corner) {
            MustAdvance();
            if (!DecodeSTLVertex(current, corner))
                return false;
        }
        MustAdvance();
        if (!StartsWithUpper(cENDLOOP_LABEL, current))
            throw TDamageError(cEND_OF_LOOP_NOT_FOUND);
        // Passed on at its ENDLOOP line, before ENDFACET is tested.
        return numbers.Facet(lineNumber);
    }

    // Moves the cursor to the next non-blank line and makes it the current
    // line, trimmed. False when there is no further line.
    bool Advance() {
        TView line;
        do {
            if (!lines.Next(line))
                return false;
            line = TrimBlanks(line);
        } while (line.empty());
        ++cursor;
        lineNumber = lines.LineNumber();
        current = line;
        return true;
    }

    // Inside a facet the text must go on: a missing line is the line list's
    // index failure, with the index the cursor would have reached.
    void MustAdvance() {
        if (!Advance())
            RaiseListIndexError(cursor + 1);
    }

    bool DecodeSTLNormals(TView aString) { return numbers.Point(0, aString, lineNumber); }

    bool DecodeSTLVertex(TView aString, int corner) {
        return numbers.Point(corner, aString, lineNumber);
    }

    TAnsiLineReader& lines;
    TNumbers& numbers;
    TTextReading& reading;
    std::int64_t& lineNumber;
    std::int64_t cursor = -1;
    TView current;
};

// A text read as text only by the user's choice may begin with a byte order
// mark. The UTF-8 one is passed over, so that ASCII text after it reads as
// without it; any other is text like the rest, and a UTF-16 text thus has no
// SOLID first line.
constexpr std::string_view cUTF8_MARKER = "\xEF\xBB\xBF";

// Takes the first bytes, enough to tell the UTF-8 marker, and walks the text
// from after it.
template <typename TSink>
void WalkText(platform::TStream& aStream, TSink& sink, TTextReading& reading) {
    char taken[3];
    std::size_t have = 0;
    while (have < sizeof taken) {
        const auto got = aStream.Read(taken + have, sizeof taken - have);
        if (!got)
            RaiseReadFailure(aStream, got.Error());
        if (*got == 0)
            break;
        have += *got;
    }
    std::string_view first(taken, have);
    if (first == cUTF8_MARKER)
        first.remove_prefix(cUTF8_MARKER.size());
    TAnsiLineReader lines(aStream, first);
    TNumbers numbers(sink, reading);
    TTextStlWalk(lines, numbers, reading).Run();
}

// Only as much of the field as a message shows (and one character more, to
// tell that it was cut) is decoded: the field may be a hundred megabytes.
std::u16string ShownField(std::string_view field, bool upperCased) {
    const std::u16string text = platform::DecodeAnsi(field.substr(0, cSHOWN_FIELD_LENGTH + 1));
    return upperCased ? UpperCaseAscii(text) : text;
}

} // namespace

float ReadCoordinate(std::string_view field, bool upperCased) {
    const TDecimalResult number = TryParseDecimal(field, cDECIMAL_SEPARATOR);
    if (!number)
        RaiseNotANumber(ShownField(field, upperCased));
    return StoreSingle(number.value);
}

TPoint3D DecodePointLine(std::string_view text, bool normal, bool nonFiniteNormal) {
    return DecodeLine(text, normal, nonFiniteNormal);
}

TStopRemedy PointLineRemedy(std::string_view text, bool normal, TWinding winding) {
    return LineRemedy(text, normal, winding);
}

void ReadTextStl(platform::TStream& aStream, TFacetSink& sink, TTextReading& reading) {
    WalkText(aStream, sink, reading);
}

void ReadTextStlDeferred(platform::TStream& aStream, TTextFacetSink& sink, TTextReading& reading) {
    WalkText(aStream, sink, reading);
}

} // namespace trimeld
