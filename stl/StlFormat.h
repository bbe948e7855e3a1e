#pragma once

#include "geometry/CommonTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The vocabulary of STL reading that the converter and the text reader
// share: the keywords, the facet record, the kind, and what a reading
// reports besides its facets.
namespace trimeld {

inline constexpr std::u16string_view cSOLID_LABEL = u"SOLID";
inline constexpr std::u16string_view cFACETNORMAL_LABEL = u"FACET NORMAL ";
inline constexpr std::u16string_view cOUTERLOOP_LABEL = u"OUTER LOOP";
inline constexpr std::u16string_view cVERTEX_LABEL = u"VERTEX";
inline constexpr std::u16string_view cENDLOOP_LABEL = u"ENDLOOP";
inline constexpr std::u16string_view cENDFACET_LABEL = u"ENDFACET";
inline constexpr std::u16string_view cENDSOLID_LABEL = u"ENDSOLID";
inline constexpr std::size_t cFULL_HEADER_LEN = 80;
inline constexpr std::size_t cBINARY_HEADER_LEN = 84; ///< header text and facet count
inline constexpr std::size_t cFACET_RECORD_LEN = 50;  ///< normal, three corners, 2 attribute bytes

/// One facet as a binary STL stores it (decoded; the record is 50 bytes).
struct TSTLFace {
    TPoint3D normal;
    TPoint3D v1;
    TPoint3D v2;
    TPoint3D v3;
};

/// What the kind test decided for the last stream read.
enum class TStlKind { None, Binary, Text };

/// Which reading option would read on past the facet where reading stopped.
enum class TStopRemedy {
    None,            ///< none: the content itself is damaged
    OppositeWinding, ///< the stored normal is not finite (or says nan, inf): TWinding::Opposite
    FileWinding,     ///< the corners' normal cannot be computed: TWinding::File
};

/// Where and why the last reading stopped before the end of its data.
/// Position is the 1-based facet number for binary input, the 1-based line
/// number for text input.
struct TReadStop {
    bool stopped = false;
    std::u16string reason;
    std::int64_t position = 0;
    TStopRemedy remedy = TStopRemedy::None;
};

/// What the last reading saw of the file's layout, beyond its triangles: for
/// notes on files that look wrong. Reading does not depend on it.
struct TReadFacts {
    bool empty = false;                 ///< the stream held no byte at all
    std::int64_t binaryHeaderBytes = 0; ///< of the 84 header bytes, how many the binary file had
    std::int32_t facetCount = 0;        ///< the count a binary header declares
    /// Whole facet records after a binary header, by the stream's size; -1
    /// when the size is not known (a pipe, a file the system gives no size).
    std::int64_t facetRecords = -1;
    bool contentAfterEnd = false; ///< a text has non-blank lines after ENDSOLID
    /// Read as text, its first non-blank line is not a SOLID line: nothing
    /// was read (only a file read as text by choice gets here).
    bool noSolidLine = false;
    /// Solids holding facets that follow the first ENDSOLID and were not
    /// read (-1 would stand for "some, not counted"; they are always
    /// counted), and their facets. Empty solids change nothing and count
    /// as content after ENDSOLID only.
    std::int64_t solidsNotRead = 0;
    std::int64_t facetsNotRead = 0;
    /// Whole facet records a binary file holds beyond its header's count.
    std::int64_t facetsBeyondCount = 0;
    /// Read as binary, but it starts (after blanks) with "solid" and its
    /// count cannot fit its size: most likely a text STL file.
    bool looksLikeText = false;
    /// Non-degenerate facets reversed because their stored normal gave no
    /// direction (zero, or perpendicular to the corners' normal).
    std::int64_t reversedWithoutDirection = 0;

    bool operator==(const TReadFacts&) const = default;
};

/// How the corners of each facet are ordered.
enum class TWinding {
    Normal,   ///< stored order only when the stored normal agrees with the corners' normal
    Opposite, ///< reversed only when a finite, non-zero stored normal points away from it
    File,     ///< stored order, always; no normal is computed
};

/// Which kind of STL a file is read as.
enum class TKindChoice { Auto, Binary, Text };

/// How a file is read; the defaults are the window's conversion, whose RAW
/// bytes stored files rely on.
struct TReadOptions {
    TWinding winding = TWinding::Normal;
    bool allSolids = false; ///< a "solid" line after ENDSOLID starts the next solid
    TKindChoice kind = TKindChoice::Auto;
};

/// Receives facets as they are read, in reading order.
class TFacetSink {
public:
    virtual ~TFacetSink() = default;
    /// False when nothing more is wanted: reading ends as if the data had
    /// ended after this facet, without a report.
    virtual bool AddFacet(const TSTLFace& face) = 0;
};

} // namespace trimeld
