#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/geometry.h"
#include "common/pointsides.h"

namespace {

Winding MakeWinding(std::initializer_list<Vec4> points)
{
    Winding w;
    for (const Vec4& p : points)
        AppendPoint(w, p);
    return w;
}

Vec4 P(float x, float y, float z) { return MakeVec4(x, y, z, 1.0f); }

bool SameBits(const Vec4& a, const Vec4& b) { return std::memcmp(&a, &b, sizeof(Vec4)) == 0; }

// Square 0..64 in x and y at z = 0, counter-clockwise seen from +z.
Winding Square() { return MakeWinding({P(0, 0, 0), P(64, 0, 0), P(64, 64, 0), P(0, 64, 0)}); }

Plane PlaneThrough(Vec4 normal, const Vec4& point)
{
    Plane p = Normalize(normal);
    p.w = 0.0f;
    p.w = -Dot4(p, point);
    return p;
}

void ExpectNear(const Vec4& v, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
    EXPECT_EQ(v.w, 1.0f);
}

}  // namespace

TEST(Vec4Ops, LaneOrderTiesAndSigns)
{
    EXPECT_EQ(alignof(Vec4), 16u);
    // Summed w, z, y, x: the large pair cancels first and the ones survive;
    // any x-first order loses them.
    EXPECT_EQ(Dot4(MakeVec4(1, 1, 1e8f, -1e8f), MakeVec4(1, 1, 1, 1)), 2.0f);

    // Of two equal values the later operand is kept (0 and -0).
    Vec4 zero = MakeVec4(0, 0, 0, 0);
    Vec4 negZero = Negate(zero);
    EXPECT_TRUE(std::signbit(negZero.x) && std::signbit(negZero.w));
    EXPECT_TRUE(std::signbit(Min(zero, negZero).x));
    EXPECT_FALSE(std::signbit(Min(negZero, zero).x));
    EXPECT_TRUE(std::signbit(Max(zero, negZero).y));
    EXPECT_EQ(Min(MakeVec4(1, 5, -2, 0), MakeVec4(3, 4, -1, 0)).y, 4.0f);
    EXPECT_EQ(Max(MakeVec4(1, 5, -2, 0), MakeVec4(3, 4, -1, 0)).z, -1.0f);

    Vec4 c = Cross(MakeVec4(1, 0, 0, 7), MakeVec4(0, 1, 0, 7));
    EXPECT_EQ(c.z, 1.0f);
    EXPECT_EQ(c.w, 0.0f);

    // The estimate differs between processors; only the refined accuracy is fixed.
    EXPECT_NEAR(ReciprocalSqrt(4.0f), 0.5f, 1e-6f);
    Vec4 n = Normalize(MakeVec4(3, 4, 12, 0));
    EXPECT_NEAR(Dot4(n, n), 1.0f, 1e-6f);
    EXPECT_NEAR(n.z, 12.0f / 13.0f, 1e-6f);
}

TEST(Vec4Ops, TruncationIsNeverUndefined)
{
    struct Case {
        float value;
        int32_t expected;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), INT32_MAX},
        {-std::numeric_limits<float>::infinity(), INT32_MIN},
        {3e9f, INT32_MAX},
        {-3e9f, INT32_MIN},
        {2147483520.0f, 2147483520},
        {-2147483648.0f, INT32_MIN},
        {-3.7f, -3},
        {3.7f, 3},
        {-0.5f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TruncateToInt32(c.value), c.expected) << c.value;
}

TEST(Classify, PointsAtTheTolerance)
{
    const Plane up = MakeVec4(0, 0, 1, 0);
    struct Case {
        float z;
        int side;
    } cases[] = {
        {0.001f, SIDE_FRONT}, {-0.001f, SIDE_BACK}, {0.000999f, SIDE_ON}, {-0.000999f, SIDE_ON},
        {0.0f, SIDE_ON},      {-0.0f, SIDE_ON},     {5.0f, SIDE_FRONT},   {-5.0f, SIDE_BACK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyPoint(P(100, -7, c.z), up), c.side) << c.z;
    // The plane's fourth component is the negated distance.
    EXPECT_EQ(ClassifyPoint(P(0, 0, 10), MakeVec4(0, 0, 1, -10)), SIDE_ON);
}

// The four-wide classifications decide every output bit of both programs,
// so they must give, point for point, the answer of SideOfDistance on
// Dot4. Points far out and planes of every size make rounding matter;
// points at the tolerance and a distance that is not a number make the
// comparisons matter; counts 0 to 32 take every tail.
TEST(Classify, FourAtATimeAgreesWithOnePointAtATime)
{
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
    };
    std::vector<Vec4> points(CLIP_BUFFER_POINTS);
    for (int round = 0; round < 400; ++round) {
        const float reach = round % 3 == 0 ? 64.0f : round % 3 == 1 ? 4096.0f : 60000.0f;
        Plane plane = Normalize(MakeVec4(next() - 0.5f, next() - 0.5f, next() - 0.5f, 0.0f));
        if (round % 5 == 0)
            plane = MakeVec4(0, 0, 1, 0);  // axial: exact distances, many on the plane
        plane.w = (next() - 0.5f) * reach;
        for (Vec4& p : points) {
            p = P((next() - 0.5f) * reach, (next() - 0.5f) * reach, (next() - 0.5f) * reach);
            if (round % 5 == 0) {
                const float offsets[] = {0.0f, ON_EPSILON, -ON_EPSILON, 0.5f * ON_EPSILON, -2.0f * ON_EPSILON};
                p.z = -plane.w + offsets[static_cast<int>(next() * 5.0f)];
            } else if (round % 5 == 1) {
                // Near a slanted plane, where each sum's rounding is as
                // large as the tolerance.
                const float d = Dot4(plane, p) - (next() - 0.5f) * 4.0f * ON_EPSILON;
                p = P(p.x - d * plane.x, p.y - d * plane.y, p.z - d * plane.z);
            }
        }
        if (round == 7)
            points[5] = P(std::numeric_limits<float>::infinity(), 0, 0);
        for (int32_t count = 0; count <= CLIP_BUFFER_POINTS; ++count) {
            uint32_t back = 0, on = 0;
            bool allInFront = true;
            for (int32_t i = 0; i < count; ++i) {
                const PlaneSide side = SideOfDistance(Dot4(plane, points[i]));
                back |= static_cast<uint32_t>(side == SIDE_BACK) << i;
                on |= static_cast<uint32_t>(side == SIDE_ON) << i;
                allInFront = allInFront && !std::signbit(Dot4(points[i], plane) + ON_EPSILON);
            }
            uint32_t back4, on4;
            PointSideMasks(points.data(), count, plane, back4, on4);
            ASSERT_EQ(back4, back) << round << " " << count;
            ASSERT_EQ(on4, on) << round << " " << count;
            ASSERT_EQ(AllWithinEpsilonInFront(points.data(), count, plane), allInFront) << round << " " << count;
        }
    }
}

TEST(Classify, Windings)
{
    Winding square = Square();
    struct Case {
        Plane plane;
        int side;
    } cases[] = {
        {MakeVec4(1, 0, 0, 10), SIDE_FRONT}, {MakeVec4(1, 0, 0, -100), SIDE_BACK}, {MakeVec4(1, 0, 0, -32), SIDE_CROSS},
        {MakeVec4(0, 0, 1, 0), SIDE_ON},     {MakeVec4(1, 0, 0, 0), SIDE_FRONT},   {MakeVec4(-1, 0, 0, 0), SIDE_BACK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyWinding(square, c.plane), c.side);
    Winding empty;
    EXPECT_EQ(ClassifyWinding(empty, MakeVec4(1, 0, 0, 0)), SIDE_ON);
}

TEST(Clip, SquareByDiagonalKeepsTriangle)
{
    Winding w = Square();
    // Through (0,0) and (64,64); (64,0) in front.
    Plane diagonal = PlaneThrough(MakeVec4(1, -1, 0, 0), P(0, 0, 0));
    ClipWinding(w, diagonal);
    ASSERT_EQ(w.count, 3);
    EXPECT_TRUE(SameBits(w[0], P(0, 0, 0)));
    EXPECT_TRUE(SameBits(w[1], P(64, 0, 0)));
    EXPECT_TRUE(SameBits(w[2], P(64, 64, 0)));
}

TEST(Clip, WhollyBehindEmptiesOnPlaneKeepsAll)
{
    Winding behind = Square();
    ClipWinding(behind, MakeVec4(1, 0, 0, -100));
    EXPECT_EQ(behind.count, 0);
    EXPECT_EQ(behind.capacity, 0);
    EXPECT_EQ(behind.items, nullptr);

    Winding on = Square();
    ClipWinding(on, MakeVec4(0, 0, 1, 0));
    ASSERT_EQ(on.count, 4);
    EXPECT_TRUE(SameBits(on[2], P(64, 64, 0)));

    // Only the edge lying on the plane survives: two points are too few.
    Winding sliver = Square();
    ClipWinding(sliver, MakeVec4(1, 0, 0, -64));
    EXPECT_EQ(sliver.count, 0);
    EXPECT_EQ(sliver.capacity, 0);
}

TEST(Clip, PointLimitsAndShortInputs)
{
    // 22 points pass unchanged even through a plane that would remove them.
    Winding big;
    for (int i = 0; i < 22; ++i) {
        float a = float(i) * 6.2831853f / 22.0f;
        AppendPoint(big, P(100 * std::cos(a), 100 * std::sin(a), 0));
    }
    Winding before;
    CopyWinding(before, big);
    ClipWinding(big, MakeVec4(1, 0, 0, -1000));
    ASSERT_EQ(big.count, 22);
    EXPECT_EQ(std::memcmp(big.items, before.items, 22 * sizeof(Vec4)), 0);

    // 21 points are still clipped; through the centre: 11 or 12 remain.
    big.SetCount(21);
    ClipWinding(big, MakeVec4(0, 1, 0, 0));
    EXPECT_GE(big.count, 11);
    EXPECT_LE(big.count, 13);
    for (const Vec4& p : big)
        EXPECT_NE(ClassifyPoint(p, MakeVec4(0, 1, 0, 0)), SIDE_BACK);

    // Fewer than three points in: whatever is left is stored, storage kept.
    Winding two = MakeWinding({P(0, 0, 0), P(10, 0, 0)});
    ClipWinding(two, MakeVec4(1, 0, 0, -100));
    EXPECT_EQ(two.count, 0);
    EXPECT_EQ(two.capacity, 8);
    Winding pair = MakeWinding({P(0, 0, 0), P(10, 0, 0)});
    ClipWinding(pair, MakeVec4(1, 0, 0, 5));
    EXPECT_EQ(pair.count, 2);

    Winding none;
    ClipWinding(none, MakeVec4(1, 0, 0, 0));
    EXPECT_EQ(none.count, 0);
}

TEST(Split, NewCornersAreIdenticalInBothPieces)
{
    // A slanted plane so that the new corners are not exact values.
    Plane cut = PlaneThrough(MakeVec4(1, 0.3f, 0, 0), P(31.7f, 10.1f, 0));
    Winding back = Square();
    Winding front;
    SplitWinding(back, cut, front);
    ASSERT_EQ(front.count, 4);
    ASSERT_EQ(back.count, 4);
    EXPECT_EQ(front.capacity, 4);  // the copy is exact and the clip fits

    int shared = 0;
    for (const Vec4& f : front) {
        EXPECT_EQ(f.w, 1.0f);
        EXPECT_NE(ClassifyPoint(f, cut), SIDE_BACK);
        for (const Vec4& b : back)
            shared += SameBits(f, b);
    }
    EXPECT_EQ(shared, 2);
    for (const Vec4& b : back)
        EXPECT_NE(ClassifyPoint(b, cut), SIDE_FRONT);
    EXPECT_NEAR(WindingArea(front) + WindingArea(back), 64.0f * 64.0f, 0.01f);
}

TEST(Split, OneSidedAndOnPlaneWindings)
{
    Winding back = Square();
    Winding front;
    SplitWinding(back, MakeVec4(1, 0, 0, 10), front);
    EXPECT_EQ(front.count, 4);
    EXPECT_EQ(back.count, 0);

    Winding onBack = Square();
    Winding onFront;
    SplitWinding(onBack, MakeVec4(0, 0, 1, 0), onFront);
    EXPECT_EQ(onFront.count, 4);
    EXPECT_EQ(onBack.count, 4);
}

TEST(BaseWinding, CornersAxesAndOrientation)
{
    Winding w;
    BaseWindingForPlane(MakeVec4(0, 0, 1, -64), w);
    ASSERT_EQ(w.count, 4);
    EXPECT_EQ(w.capacity, 4);
    ExpectNear(w[0], -4096, 4096, 64, 0.01f);
    ExpectNear(w[1], -4096, -4096, 64, 0.01f);
    ExpectNear(w[2], 4096, -4096, 64, 0.01f);
    ExpectNear(w[3], 4096, 4096, 64, 0.01f);

    // Normal along x: up is y, right = n x up = z.
    BaseWindingForPlane(MakeVec4(1, 0, 0, -10), w);
    ASSERT_EQ(w.count, 4);
    ExpectNear(w[0], 10, -4096, 4096, 0.01f);
    ExpectNear(w[3], 10, 4096, 4096, 0.01f);

    // Normal without z: up is z.
    BaseWindingForPlane(MakeVec4(0.6f, 0.8f, 0, -100), w);
    ExpectNear(w[3], 60 + 4096 * 0.8f, 80 - 4096 * 0.6f, 4096, 0.05f);

    const Plane planes[] = {
        MakeVec4(0, 0, 1, -64),
        MakeVec4(0, 0, -1, 64),
        MakeVec4(1, 0, 0, -10),
        MakeVec4(0, -1, 0, 5),
        Normalize(MakeVec4(1, 2, 3, 0)),
        Normalize(MakeVec4(-0.2f, 0.9f, -0.4f, 0)),
    };
    for (Plane plane : planes) {
        if (plane.w == 0.0f)
            plane.w = -37.5f;
        BaseWindingForPlane(plane, w);
        Vec4 normal = MakeVec4(plane.x, plane.y, plane.z, 0);
        for (const Vec4& p : w) {
            EXPECT_NEAR(Dot4(plane, p), 0.0f, 0.05f);
            EXPECT_EQ(p.w, 1.0f);
        }
        Vec4 turn = Cross(Sub(w[1], w[0]), Sub(w[2], w[1]));
        EXPECT_GT(Dot4(turn, normal), 0.0f);
        EXPECT_NEAR(WindingArea(w), 8192.0f * 8192.0f, 8192.0f * 8192.0f * 1e-4f);
    }
}

// A rectangle on the plane z = 64, cut from that plane by four axial
// planes. Squares grow until the polygon is clear of their edge; a polygon
// that never touched the first square's edge is the one cut from it.
// The faces of a round brush of 2,000 sides (planes touching a sphere of
// radius 512, spread evenly over it, facing in). Clipped in order, a face
// below the middle first gathers more corners than ClipWinding takes from
// the planes far above it; unless it is clipped again without the limit,
// it stays that large polygon, reaching far outside the brush.
TEST(ClippedBaseWinding, FaceThatGathersMoreCornersThanTheLimitIsStillCut)
{
    const int32_t sides = 2000;
    std::vector<Plane> planes;
    for (int32_t i = 0; i < sides; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / sides, r = std::sqrt(1.0 - z * z), a = 2.399963229728653 * i;
        planes.push_back(MakeVec4(static_cast<float>(-r * std::cos(a)), static_cast<float>(-r * std::sin(a)),
                                  static_cast<float>(-z), 512.0f));
    }
    int32_t checked = 0;
    for (int32_t face = 1150; face < 1300; ++face) {
        SCOPED_TRACE(face);
        std::vector<Plane> others;
        for (int32_t k = 0; k < sides; ++k)
            if (k != face)
                others.push_back(planes[k]);
        Winding w;
        ClippedBaseWinding(planes[face], others.data(), static_cast<int32_t>(others.size()), w);
        ASSERT_GE(w.count, 3);
        ASSERT_LE(w.count, MAX_CLIP_POINTS);
        // Every corner is inside the brush or on its surface, and near the
        // sphere: a face is about 40 units across.
        for (const Vec4& p : w) {
            for (const Plane& plane : others)
                ASSERT_NE(SideOfDistance(Dot4(plane, p)), SIDE_BACK);
            EXPECT_LT(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 560.0f);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 150);
}

TEST(ClippedBaseWinding, GrowsUntilThePolygonFits)
{
    struct Case {
        const char* name;
        float x0, x1, y0, y1;
        int32_t points;  // 0: empty even in the largest square
    };
    const Case cases[] = {
        {"inside the first square", 0, 64, -32, 32, 4},
        {"one unit short of its edge", 100, 4095.5f, 0, 8, 4},
        {"across its edge", 3000, 4648, 0, 256, 4},
        {"wholly outside it", 5000, 5100, -9000, -8900, 4},
        {"near the largest square's edge", 60000, 60256, 0, 256, 4},
        {"beyond the largest square", 200000, 200256, 0, 256, 0},
        {"no room between the planes", 10, 5, 0, 8, 0},
    };
    const Plane plane = MakeVec4(0, 0, 1, -64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plane clips[4] = {MakeVec4(1, 0, 0, -c.x0), MakeVec4(-1, 0, 0, c.x1), MakeVec4(0, 1, 0, -c.y0),
                                MakeVec4(0, -1, 0, c.y1)};
        Winding w;
        AppendPoint(w, P(1, 2, 3));  // replaced, whatever it held
        ClippedBaseWinding(plane, clips, 4, w);
        ASSERT_EQ(w.count, c.points);
        if (c.points == 0)
            continue;
        EXPECT_EQ(WindingArea(w), (c.x1 - c.x0) * (c.y1 - c.y0));
        for (const Vec4& p : w) {
            EXPECT_TRUE(p.x == c.x0 || p.x == c.x1) << p.x;
            EXPECT_TRUE(p.y == c.y0 || p.y == c.y1) << p.y;
            EXPECT_EQ(p.z, 64.0f);
        }
    }

    // Clear of the first square's edge: bit for bit the first square cut by
    // the same planes in the same order, on slanted planes too.
    const Plane slanted = PlaneThrough(MakeVec4(0.3f, -0.2f, 0.9f, 0), P(10, 20, 30));
    const Plane bounds[4] = {PlaneThrough(MakeVec4(1, 0.1f, 0, 0), P(50, 0, 0)),
                             PlaneThrough(MakeVec4(-1, 0.2f, 0.1f, 0), P(900, 0, 0)),
                             PlaneThrough(MakeVec4(0.05f, 1, 0, 0), P(0, -300, 0)),
                             PlaneThrough(MakeVec4(0, -1, 0.2f, 0), P(0, 700, 0))};
    Winding expected;
    BaseWindingForPlane(slanted, expected);
    for (const Plane& bound : bounds)
        ClipWinding(expected, bound);
    ASSERT_GE(expected.count, 3);
    Winding w;
    ClippedBaseWinding(slanted, bounds, 4, w);
    ASSERT_EQ(w.count, expected.count);
    for (int32_t i = 0; i < w.count; ++i)
        EXPECT_TRUE(SameBits(w[i], expected[i])) << i;
}

TEST(WindingOps, AreaCopyClearAppend)
{
    EXPECT_EQ(WindingArea(MakeWinding({P(0, 0, 0), P(5, 5, 5)})), 0.0f);
    EXPECT_EQ(WindingArea(Winding()), 0.0f);
    EXPECT_EQ(WindingArea(MakeWinding({P(0, 0, 3), P(64, 0, 3), P(64, 32, 3), P(0, 32, 3)})), 2048.0f);
    EXPECT_EQ(WindingArea(MakeWinding({P(0, 0, 0), P(0, 0, 10), P(0, 6, 0)})), 30.0f);

    Winding w;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(AppendPoint(w, P(float(i), 0, 0)), i);
        EXPECT_EQ(w.capacity, i < 8 ? 8 : 16);
    }
    Winding copy;
    AppendPoint(copy, P(1, 2, 3));
    CopyWinding(copy, w);
    EXPECT_EQ(copy.count, 9);
    EXPECT_EQ(copy.capacity, 9);
    EXPECT_TRUE(SameBits(copy[8], w[8]));
    ClearWinding(copy);
    EXPECT_EQ(copy.count, 0);
    EXPECT_EQ(copy.capacity, 0);
    EXPECT_EQ(copy.items, nullptr);
}

TEST(EdgeIntersectionTest, MidpointAndOrder)
{
    Plane x32 = MakeVec4(1, 0, 0, -32);
    Vec4 hit = EdgeIntersection(P(0, 8, 2), x32, P(64, 24, 6));
    EXPECT_TRUE(SameBits(hit, P(32, 16, 4)));
    // The negated plane gives the same point for the same order.
    Vec4 a = P(1.3f, 7.9f, 0.1f), b = P(77.7f, -3.1f, 9.9f);
    Plane slanted = PlaneThrough(MakeVec4(0.7f, 0.2f, 0.1f, 0), P(40.1f, 1, 1));
    EXPECT_TRUE(SameBits(EdgeIntersection(a, slanted, b), EdgeIntersection(a, Negate(slanted), b)));
}

TEST(PlaneTableTest, Keys)
{
    struct Case {
        float d;
        int32_t key;
    } cases[] = {
        {-3.7f, -3},
        {3.9f, 3},
        {-0.5f, 0},
        {0.5f, 0},
        {-8.0f, -8},
        {-1.0f, -1},
        {2.9995f, 2},
        {3.0002f, 3},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e30f, INT32_MAX},
        {std::numeric_limits<float>::infinity(), INT32_MAX},
        {-1e30f, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaneKey(c.d), c.key) << c.d;
}

TEST(PlaneTableTest, FindOrAddDeduplicatesWithinTolerance)
{
    PlaneTable table;
    const Plane a = MakeVec4(0, 0, 1, -64);
    EXPECT_EQ(FindOrAddPlane(table, a), 0);
    EXPECT_EQ(FindOrAddPlane(table, a), 0);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(0.0005f, 0, 1, -64)), 0);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(0.001f, 0, 1, -64)), 0);  // the limit itself matches
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(0.0015f, 0, 1, -64)), 1);
    EXPECT_EQ(FindOrAddPlane(table, Negate(a)), 2);  // the opposite is its own entry
    // Within tolerance but in different buckets: stored twice.
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(1, 0, 0, 2.9995f)), 3);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(1, 0, 0, 3.0002f)), 4);
    EXPECT_EQ(table.planes.count, 5);
    EXPECT_EQ(table.index.keys.count, 5);

    // Matching both 0 and 1: the newest wins.
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(0.00075f, 0, 1, -64)), 1);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(0.0012f, 0, 1, -64)), 1);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(-0.0005f, 0, 1, -64)), 0);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(1, 0, 0, 3.0f)), 4);
    EXPECT_EQ(FindOrAddPlane(table, MakeVec4(1, 0, 0, 2.9991f)), 3);

    // d = -0.5 and 0.5 share bucket 0 yet stay apart.
    PlaneTable halves;
    EXPECT_EQ(FindOrAddPlane(halves, MakeVec4(0, 1, 0, -0.5f)), 0);
    EXPECT_EQ(FindOrAddPlane(halves, MakeVec4(0, 1, 0, 0.5f)), 1);
    EXPECT_EQ(FindOrAddPlane(halves, MakeVec4(0, 1, 0, -0.5f)), 0);
    EXPECT_EQ(FindOrAddPlane(halves, MakeVec4(0, 1, 0, 0.5f)), 1);

    // Non-finite input never matches and never misbehaves.
    PlaneTable odd;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(FindOrAddPlane(odd, MakeVec4(0, 0, 1, nan)), 0);
    EXPECT_EQ(FindOrAddPlane(odd, MakeVec4(0, 0, 1, nan)), 1);
    EXPECT_EQ(FindOrAddPlane(odd, MakeVec4(0, 0, 1, 1e30f)), 2);
    EXPECT_EQ(FindOrAddPlane(odd, MakeVec4(0, 0, 1, 1e30f)), 2);
    EXPECT_EQ(FindOrAddPlane(odd, MakeVec4(0, 0, 1, 2e30f)), 3);  // one key, too far apart
    EXPECT_EQ(FindOrAddPlane(odd, MakeVec4(0, 0, 1, std::numeric_limits<float>::infinity())), 4);
}

// Many planes in one table: each finds itself again (the buckets double
// many times on the way), and planes of one key stay newest first.
TEST(PlaneTableTest, LargeTableFindsEveryPlane)
{
    PlaneTable table;
    const int32_t n = 20000;
    for (int32_t i = 0; i < n; ++i) {
        const float a = 0.001f * static_cast<float>(i);
        EXPECT_EQ(FindOrAddPlane(table, MakeVec4(std::cos(a), std::sin(a), 0, static_cast<float>(i % 97) + 0.25f)), i);
    }
    for (int32_t i = n - 1; i >= 0; i -= 7) {
        const float a = 0.001f * static_cast<float>(i);
        ASSERT_EQ(FindOrAddPlane(table, MakeVec4(std::cos(a), std::sin(a), 0, static_cast<float>(i % 97) + 0.25f)), i);
    }
    EXPECT_EQ(table.planes.count, n);
}
