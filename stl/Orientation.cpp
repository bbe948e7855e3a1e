#include "stl/Orientation.h"

#include "geometry/VectorGeometry.h"

namespace trimeld {

TTriangle3D OrientFacet(const TSTLFace& face) {
    std::int64_t ignored = 0;
    return OrientFacet(face, TWinding::Normal, ignored);
}

TTriangle3D OrientFacet(const TSTLFace& face, TWinding winding,
                        std::int64_t& reversedWithoutDirection) {
    const TTriangle3D stored{face.v1, face.v2, face.v3};
    const TTriangle3D reversed{face.v3, face.v2, face.v1};
    switch (winding) {
    case TWinding::Normal: {
        const TPoint3D n = CalcPlaneNormal(face.v1, face.v2, face.v3);
        const float dot = VectorDotProduct(n, face.normal);
        if (detail::Greater(dot, 0.0L))
            return stored;
        // Reversed for want of a direction, where reversing changes the
        // facet: a degenerate one (zero normal) is the same either way.
        if (dot == 0.0f && (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f))
            ++reversedWithoutDirection;
        return reversed;
    }
    case TWinding::Opposite: {
        // The corners' normal is computed as for Normal, so that the same
        // corners stop reading.
        const TPoint3D n = CalcPlaneNormal(face.v1, face.v2, face.v3);
        const TPoint3D& m = face.normal;
        if (!detail::IsFiniteSingle(m.x) || !detail::IsFiniteSingle(m.y) ||
            !detail::IsFiniteSingle(m.z))
            return stored;
        return detail::Greater(0.0L, VectorDotProduct(n, m)) ? reversed : stored;
    }
    case TWinding::File:
        break;
    }
    // A corner the other windings would fail on fails here too, so that the
    // RAW file never holds one.
    for (const TPoint3D* corner : {&face.v1, &face.v2, &face.v3})
        if (!detail::IsFiniteSingle(corner->x) || !detail::IsFiniteSingle(corner->y) ||
            !detail::IsFiniteSingle(corner->z))
            throw TFloatError(TFloatCondition::InvalidOperation);
    return stored;
}

TStopRemedy OrientationRemedy(const TSTLFace& face, TWinding winding) {
    std::int64_t ignored = 0;
    const auto reads = [&](TWinding other) {
        try {
            (void)OrientFacet(face, other, ignored);
            return true;
        } catch (const TDamageError&) {
            return false;
        }
    };
    if (winding == TWinding::Normal && reads(TWinding::Opposite))
        return TStopRemedy::OppositeWinding;
    if (winding != TWinding::File && reads(TWinding::File))
        return TStopRemedy::FileWinding;
    return TStopRemedy::None;
}

} // namespace trimeld
