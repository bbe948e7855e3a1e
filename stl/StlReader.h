#pragma once

#include "base/Failures.h"
#include "platform/Files.h"
#include "stl/StlFormat.h"

#include <cstdint>

// The shipped reading path of STL files: the kind test, binary reading, and
// the hand-over to the text reader, with what a reading reports besides
// its facets. Both the streamed run and the list-based converter read here.
namespace trimeld {

class TTextFacetSink;

/// Reads one STL stream as LoadFromStream does, without orienting and
/// without a list: binary facets and text facets go to facets as read, or
/// text facets to textFields (numbers unparsed) when it is given. options
/// choose the kind, whether solids after the first are read, and whether
/// text normals may say nan or inf (any winding but Normal). kind and stop
/// say what was read and where and why reading stopped (the 1-based facet
/// number for binary, the line for text); a TDamageError raised by a
/// receiver stops reading like damage of the content, and the stop's remedy
/// is then that of OrientationRemedy for the facet. facts: what the reading
/// saw of the layout; the receivers count reversed facets into it
/// themselves. Throws TIoError when a read fails, std::bad_alloc, and any
/// other failure a receiver raises; a receiver that returns false just ends
/// reading.
/// Text reading leaves the stream at its end.
void ReadStlStream(platform::TStream& aStream, TFacetSink& facets, TTextFacetSink* textFields,
                   const TReadOptions& options, TStlKind& kind, TReadStop& stop, TReadFacts& facts);

/// Moves to the end of the stream: a stream that can seek by seeking, any
/// other by reading what is left. Throws TIoError when a read fails.
void SkipToEnd(platform::TStream& aStream);

namespace detail {
/// The kind test on up to 80 header bytes (missing bytes count as zero).
[[nodiscard]] TStlKind JudgeKind(const unsigned char (&header)[cFULL_HEADER_LEN]) noexcept;
} // namespace detail

} // namespace trimeld
