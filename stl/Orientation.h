#pragma once

#include "geometry/CommonTypes.h"
#include "stl/StlFormat.h"

#include <cstdint>

// The orientation rule: the order in which a facet's corners are written,
// by its stored normal, under each winding.
namespace trimeld {

/// The orientation rule: the corners of face in stored order when their
/// right-hand normal agrees with the stored one, reversed otherwise. Throws
/// TFloatError.
[[nodiscard]] TTriangle3D OrientFacet(const TSTLFace& face);

/// The corners of face in the order winding gives them. Normal: as above;
/// a facet reversed although its corners have a normal, because the dot
/// product of the two normals is exactly zero (a zero or perpendicular
/// stored normal), adds one to reversedWithoutDirection. Opposite: reversed
/// only when the stored normal is finite and points away from the corners'
/// normal. File: as stored, with no normal computed. Throws TFloatError
/// when the arithmetic fails, and in every winding for a corner that is not
/// finite ("Invalid floating point operation").
[[nodiscard]] TTriangle3D OrientFacet(const TSTLFace& face, TWinding winding,
                                      std::int64_t& reversedWithoutDirection);

/// For a facet whose orientation under winding failed: the winding that
/// would read it, if any.
[[nodiscard]] TStopRemedy OrientationRemedy(const TSTLFace& face, TWinding winding);

} // namespace trimeld
