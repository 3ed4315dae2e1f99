#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bsp_fixture.h"
#include "common/context.h"
#include "orvalt/bsp/convexhull.h"
#include "tests/support/logcapture.h"

namespace {

const Plane kUp = MakeVec4(0, 0, 1, 0);  // hulls in z = 0, seen from +z

Winding Hull(const std::vector<Vec4>& points, const Plane& plane = kUp)
{
    Context ctx;
    Winding hull;
    for (const Vec4& p : points)
        AddPointToConvexHull(ctx, hull, p, plane);
    return hull;
}

// The hull's points, read from the first occurrence of `start`, must be
// `expected` in order (a hull's starting point carries no meaning).
void ExpectCycle(const Winding& hull, const std::vector<Vec4>& expected)
{
    ASSERT_EQ(hull.count, static_cast<int32_t>(expected.size()));
    int32_t start = -1;
    for (int32_t i = 0; i < hull.count; ++i)
        if (hull[i].x == expected[0].x && hull[i].y == expected[0].y && hull[i].z == expected[0].z)
            start = i;
    ASSERT_GE(start, 0) << "first expected point missing";
    for (size_t k = 0; k < expected.size(); ++k) {
        const Vec4& p = hull[static_cast<int32_t>((static_cast<size_t>(start) + k) % expected.size())];
        EXPECT_EQ(p.x, expected[k].x) << "at " << k;
        EXPECT_EQ(p.y, expected[k].y) << "at " << k;
        EXPECT_EQ(p.z, expected[k].z) << "at " << k;
    }
}

const std::vector<Vec4> kSquare = {P(0, 0, 0), P(64, 0, 0), P(64, 64, 0), P(0, 64, 0)};  // counter-clockwise

TEST(BspHull, FourCornersInEitherDirectionGiveACounterClockwiseSquare)
{
    ExpectCycle(Hull(kSquare), kSquare);
    ExpectCycle(Hull({P(0, 64, 0), P(64, 64, 0), P(64, 0, 0), P(0, 0, 0)}), kSquare);
    ExpectCycle(Hull({P(0, 0, 0), P(64, 64, 0), P(64, 0, 0), P(0, 64, 0)}), kSquare);
    // Seen from the other side the order turns round.
    const Plane down = MakeVec4(0, 0, -1, 0);
    ExpectCycle(Hull(kSquare, down), {P(0, 0, 0), P(0, 64, 0), P(64, 64, 0), P(64, 0, 0)});
}

TEST(BspHull, PointsAgainstASquare)
{
    Context ctx;
    struct Case {
        const char* name;
        Vec4 point;
        std::vector<Vec4> expected;
    };
    const Case cases[] = {
        {"centre", P(32, 32, 0), kSquare},
        {"on an edge", P(32, 0, 0), kSquare},
        {"within the tolerance outside an edge", P(32, -0.0005f, 0), kSquare},
        {"a corner again", P(64, 64, 0), kSquare},
        {"beyond a corner", P(80, 80, 0), {P(0, 0, 0), P(64, 0, 0), P(80, 80, 0), P(0, 64, 0)}},
        {"outside one edge", P(32, -16, 0), {P(0, 0, 0), P(32, -16, 0), P(64, 0, 0), P(64, 64, 0), P(0, 64, 0)}},
        {"on an edge's extension", P(96, 0, 0), {P(0, 0, 0), P(96, 0, 0), P(64, 64, 0), P(0, 64, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Winding hull = Hull(kSquare);
        AddPointToConvexHull(ctx, hull, c.point, kUp);
        ExpectCycle(hull, c.expected);
    }
}

TEST(BspHull, TwoPointsAndACollinearThird)
{
    ExpectCycle(Hull({P(0, 0, 0), P(10, 0, 0), P(20, 0, 0)}), {P(0, 0, 0), P(10, 0, 0)});
    ExpectCycle(Hull({P(0, 0, 0), P(10, 0, 0), P(5, 0, 0)}), {P(0, 0, 0), P(10, 0, 0)});
    // Off the line on either side: a triangle in counter-clockwise order.
    ExpectCycle(Hull({P(0, 0, 0), P(10, 0, 0), P(5, 5, 0)}), {P(0, 0, 0), P(10, 0, 0), P(5, 5, 0)});
    ExpectCycle(Hull({P(0, 0, 0), P(10, 0, 0), P(5, -5, 0)}), {P(0, 0, 0), P(5, -5, 0), P(10, 0, 0)});
}

TEST(BspHull, RepeatedPointsNeverLeaveAZeroLengthEdge)
{
    Context ctx;
    // The second point is appended untested; equal to the first, it would
    // make an edge without direction and empty the hull on the next point.
    ExpectCycle(Hull({P(3, 3, 0), P(3, 3, 0), P(9, 3, 0), P(9, 9, 0), P(3, 9, 0)}),
                {P(3, 3, 0), P(9, 3, 0), P(9, 9, 0), P(3, 9, 0)});
    // Only repeats: one point is kept, the next is appended as the second.
    ExpectCycle(Hull({P(1, 1, 0), P(1, 1, 0), P(1, 1, 0), P(1, 1, 0)}), {P(1, 1, 0), P(1, 1, 0)});
    ExpectCycle(Hull({P(1, 1, 0), P(1, 1, 0), P(1, 1, 0), P(5, 1, 0), P(5, 5, 0)}),
                {P(1, 1, 0), P(5, 1, 0), P(5, 5, 0)});
    // Any source order of a square's corners with repeats gives the square.
    Winding source;
    for (const Vec4& p : {kSquare[0], kSquare[0], kSquare[1], kSquare[1], kSquare[2], kSquare[3], kSquare[3]})
        AppendPoint(source, p);
    Winding hull;
    AddPointsToConvexHull(ctx, source, hull, kUp);
    ExpectCycle(hull, kSquare);
}

// A regular polygon of `n` points on a circle of radius 1000, counter-
// clockwise, built point by point.
Winding Polygon(int n)
{
    Context ctx;
    Winding hull;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * 3.14159265358979 * i / n;
        AddPointToConvexHull(ctx, hull, P(static_cast<float>(1000.0 * std::cos(a)), static_cast<float>(1000.0 * std::sin(a)), 0),
                             kUp);
    }
    return hull;
}

TEST(BspHull, ThirtyTwoPointsAreTheLimit)
{
    Context ctx;
    {
        LogCapture log(ctx.log);
        Winding hull = Polygon(31);
        EXPECT_EQ(hull.count, 31);
        AddPointToConvexHull(ctx, hull, P(1001, 0, 0), kUp);  // just beyond point 0
        EXPECT_EQ(hull.count, 31);                      // replaces it
        AddPointToConvexHull(ctx, hull, P(0, 0, 0), kUp);
        EXPECT_EQ(log.text, "");
    }
    {
        LogCapture log(ctx.log);
        Winding hull = Polygon(32);
        ASSERT_EQ(hull.count, 32);
        const Winding before = [&] {
            Winding copy;
            CopyWinding(copy, hull);
            return copy;
        }();
        AddPointToConvexHull(ctx, hull, P(5000, 0, 0), kUp);
        AddPointToConvexHull(ctx, hull, P(0, 0, 0), kUp);  // refused even when inside
        EXPECT_EQ(log.text,
                  "AddPointToConvexHull: Too many points already - 32.\n"
                  "AddPointToConvexHull: Too many points already - 32.\n");
        ASSERT_EQ(hull.count, 32);
        for (int32_t i = 0; i < 32; ++i)
            EXPECT_EQ(hull[i].x, before[i].x);
    }
    {
        // 31 points and one outside one edge only: the hull may grow to 32.
        Winding hull = Polygon(31);
        const Vec4 a = hull[0], b = hull[1];
        AddPointToConvexHull(ctx, hull, P((a.x + b.x) * 0.505f, (a.y + b.y) * 0.505f, 0), kUp);
        EXPECT_EQ(hull.count, 32);
    }
}

}  // namespace
