// The cube's angle and vertex table, checked against the geometry of a cube.
#include <array>
#include <map>
#include <cmath>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "cube.h"

namespace {

// Checks that rotazione() advances the global rquad by one and wraps it, and that the cube table
// describes a closed, outward-facing, correctly textured cube. The table is read as consecutive
// runs of four CubeVertex, one run a face. The helpers turn a run into an outward normal, against
// which the winding and mirroring tests take the sign of a cross product. Exact float comparison
// works because corners lie at +-1.
struct Vec {
    float x, y, z;
    Vec operator-(const Vec &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator+(const Vec &o) const { return {x + o.x, y + o.y, z + o.z}; }
    bool operator==(const Vec &o) const { return x == o.x && y == o.y && z == o.z; }
};
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec position(const CubeVertex &v) { return {v.x, v.y, v.z}; }

// Outward normal of a face: the axis on which all four corners share +-1.
Vec outward_normal(const CubeVertex *face)
{
    const float c[3][4] = {{face[0].x, face[1].x, face[2].x, face[3].x},
                           {face[0].y, face[1].y, face[2].y, face[3].y},
                           {face[0].z, face[1].z, face[2].z, face[3].z}};
    // The cube is centred on the origin, so the shared coordinate is itself the outward direction:
    // four corners with z = -1 give (0, 0, -1).
    for (int axis = 0; axis < 3; ++axis)
        if (c[axis][0] == c[axis][1] && c[axis][1] == c[axis][2] && c[axis][2] == c[axis][3]) {
            Vec n{0, 0, 0};
            (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = c[axis][0];
            return n;
        }
    // No shared axis: the zero vector fails the flatness check and makes every later dot product
    // 0, which fails too.
    return {0, 0, 0};
}

}  // namespace

TEST(Rotazione, StepsOneDegreeAndWrapsAt360)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {180, 181}, {358, 359}, {359, 0}};
    for (auto [before, after] : cases) {
        rquad = before;
        rotazione();
        EXPECT_EQ(rquad, after) << "from " << before;
    }
}

TEST(Rotazione, FullTurnReturnsToZeroWithoutReaching360)
{
    rquad = 0;
    for (int frame = 1; frame <= 360; ++frame) {
        rotazione();
        ASSERT_GE(rquad, 0);
        ASSERT_LT(rquad, 360);
        // Frame 360 is left out because rquad has wrapped to 0 by then.
        if (frame < 360) {
            ASSERT_EQ(rquad, frame);
        }
    }
    EXPECT_EQ(rquad, 0);
}

TEST(CubeTable, SixFacesCoverEveryCornerOfACubeOfSideTwo)
{
    ASSERT_EQ(CUBE_VERTICES, 24);
    std::set<std::array<float, 3>> normals;
    for (int f = 0; f < CUBE_FACES; ++f) {
        const CubeVertex *face = &cube[4 * f];
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(std::fabs(face[i].x), 1.0f);
            EXPECT_EQ(std::fabs(face[i].y), 1.0f);
            EXPECT_EQ(std::fabs(face[i].z), 1.0f);
        }
        const Vec n = outward_normal(face);
        ASSERT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f) << "face " << f << " is not flat";
        // The set drops duplicates, so six entries mean that all six axis directions occur.
        normals.insert({n.x, n.y, n.z});
    }
    EXPECT_EQ(normals.size(), 6u) << "two faces lie on one side of the cube";
}

TEST(CubeTable, EveryFaceWoundCounterClockwiseSeenFromOutside)
{
    for (int f = 0; f < CUBE_FACES; ++f) {
        const CubeVertex *face = &cube[4 * f];
        const Vec n = outward_normal(face);
        for (int i = 0; i < 4; ++i) {  // every corner turns left, seen from outside
            const Vec a = position(face[i]), b = position(face[(i + 1) % 4]), c = position(face[(i + 2) % 4]);
            // On the z = 1 face, (-1,-1), (1,-1), (1,1) give edges (2,0,0) and (0,2,0), whose
            // cross product (0,0,4) yields 4; clockwise order yields -4, and a repeated corner 0.
            EXPECT_GT(dot(cross(b - a, c - b), n), 0.0f) << "face " << f << " corner " << i;
        }
    }
}

TEST(CubeTable, EveryFaceShowsTheWholeTextureUnmirroredAndSidesUpright)
{
    for (int f = 0; f < CUBE_FACES; ++f) {
        const CubeVertex *face = &cube[4 * f];
        const Vec n = outward_normal(face);
        std::map<std::pair<float, float>, Vec> at;  // texture corner -> position
        for (int i = 0; i < 4; ++i)
            at[{face[i].s, face[i].t}] = position(face[i]);
        ASSERT_EQ(at.size(), 4u) << "face " << f;
        // Checked before the lookups below, as operator[] would quietly insert a zero position for
        // a missing corner.
        ASSERT_TRUE(at.count({0, 0}) && at.count({1, 0}) && at.count({0, 1}) && at.count({1, 1}))
            << "face " << f << " does not map the whole texture";
        const Vec origin = at[{0, 0}];
        const Vec s_way = at[{1, 0}] - origin, t_way = at[{0, 1}] - origin;
        const Vec far_corner = at[{1, 1}];
        EXPECT_TRUE(far_corner == origin + s_way + t_way) << "face " << f << " distorts the texture";
        // Seen from outside, s to the right and t upwards: s x t points at the viewer.
        EXPECT_GT(dot(cross(s_way, t_way), n), 0.0f) << "face " << f << " is mirrored";
        // Only side faces have an upright direction; the edge from y = -1 to y = 1 is 2 long.
        if (n.y == 0) {
            const Vec up{0, 2, 0};
            EXPECT_TRUE(t_way == up) << "side face " << f << " is not upright";
        }
    }
}
