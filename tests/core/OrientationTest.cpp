#include "stl/Orientation.h"

#include "base/Failures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace trimeld {
namespace {

constexpr float cNAN = std::numeric_limits<float>::quiet_NaN();
constexpr float cINF = std::numeric_limits<float>::infinity();

// A facet in the plane z = 0 whose corners wind counter-clockwise seen from +z.
TSTLFace Facet(TPoint3D normal) {
    return {normal, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
}

// What a winding makes of a facet: "stored", "reversed", or the failure's text.
std::string Outcome(const TSTLFace& face, TWinding winding, std::int64_t& counted) {
    try {
        const TTriangle3D t = OrientFacet(face, winding, counted);
        if (std::memcmp(&t.a, &face.v1, 12) == 0 && std::memcmp(&t.c, &face.v3, 12) == 0)
            return "stored";
        if (std::memcmp(&t.a, &face.v3, 12) == 0 && std::memcmp(&t.c, &face.v1, 12) == 0)
            return "reversed";
        return "other";
    } catch (const TTrimeldError& failure) {
        return failure.what();
    }
}

TEST(Orientation, EachWindingOnEachKindOfStoredNormal) {
    const TPoint3D o{0, 0, 0};
    const char* const cINVALID = "Invalid floating point operation";
    const char* const cOVERFLOW = "Floating point overflow";
    struct Case {
        const char* what;
        TSTLFace face;
        const char* normal;   // under TWinding::Normal
        const char* opposite; // under TWinding::Opposite
        const char* file;     // under TWinding::File
        std::int64_t counted; // reversed for want of a direction, under Normal
        TStopRemedy remedy;   // of a failure under Normal
    };
    const Case cases[] = {
        {"agreeing", Facet({0, 0, 1}), "stored", "stored", "stored", 0, TStopRemedy::None},
        {"agreeing, not unit", Facet({0.1f, 0.2f, 5}), "stored", "stored", "stored", 0,
         TStopRemedy::None},
        {"opposite", Facet({0, 0, -1}), "reversed", "reversed", "stored", 0, TStopRemedy::None},
        {"zero", Facet({0, 0, 0}), "reversed", "stored", "stored", 1, TStopRemedy::None},
        {"perpendicular", Facet({1, 0, 0}), "reversed", "stored", "stored", 1, TStopRemedy::None},
        {"NaN", Facet({cNAN, cNAN, cNAN}), cINVALID, "stored", "stored", 0,
         TStopRemedy::OppositeWinding},
        {"infinite, against the corners", Facet({0, 0, -cINF}), "reversed", "stored", "stored", 0,
         TStopRemedy::None},
        {"infinite and zero", Facet({cINF, 0, 0}), cINVALID, "stored", "stored", 0,
         TStopRemedy::OppositeWinding},
        // Reversing a degenerate facet changes nothing: not counted.
        {"degenerate, zero normal",
         {{0, 0, 0}, o, {1, 0, 0}, {2, 0, 0}},
         "reversed",
         "stored",
         "stored",
         0,
         TStopRemedy::None},
        {"degenerate, collinear",
         {{0, 1, 0}, o, {0, 0, 5}, {0, 0, 10}},
         "reversed",
         "stored",
         "stored",
         0,
         TStopRemedy::None},
        {"corners too far apart",
         {{0, 0, 1}, o, {3e38f, 0, 0}, {0, 3e38f, 0}},
         cOVERFLOW,
         cOVERFLOW,
         "stored",
         0,
         TStopRemedy::FileWinding},
        {"NaN corner",
         {{0, 0, 1}, o, {cNAN, 0, 0}, {0, 1, 0}},
         cINVALID,
         cINVALID,
         cINVALID,
         0,
         TStopRemedy::None},
        {"infinite corner",
         {{0, 0, 1}, o, {1, 0, 0}, {0, -cINF, 0}},
         cINVALID,
         cINVALID,
         cINVALID,
         0,
         TStopRemedy::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t counted = 0;
        EXPECT_EQ(Outcome(c.face, TWinding::Normal, counted), c.normal);
        EXPECT_EQ(counted, c.counted);
        EXPECT_EQ(Outcome(c.face, TWinding::Opposite, counted), c.opposite);
        EXPECT_EQ(Outcome(c.face, TWinding::File, counted), c.file);
        EXPECT_EQ(counted, c.counted); // only the normal winding reverses for want of one
        if (c.normal[0] != 's' && c.normal[0] != 'r') {
            EXPECT_EQ(OrientationRemedy(c.face, TWinding::Normal), c.remedy);
        }
        // The one-argument rule is the normal winding.
        EXPECT_EQ(Outcome(c.face, TWinding::Normal, counted), c.normal);
    }
    // Under Opposite, only the file's own order remains to try.
    EXPECT_EQ(OrientationRemedy({{0, 0, 1}, o, {3e38f, 0, 0}, {0, 3e38f, 0}}, TWinding::Opposite),
              TStopRemedy::FileWinding);
    EXPECT_EQ(OrientationRemedy(Facet({cNAN, 0, 0}), TWinding::File), TStopRemedy::None);
}

} // namespace
} // namespace trimeld
