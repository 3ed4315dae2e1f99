#include "orvalt/bsp/convexhull.h"

#include <cassert>

#include "common/log.h"

namespace {

bool SamePosition(const Vec4& a, const Vec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Drops every point equal to its cyclic predecessor, keeping one when all
// are equal. A zero-length edge has no direction: its normal would be
// NaN, every later point would count as outside it and the hull would
// empty itself.
void DropRepeatedPoints(Winding& hull)
{
    const int32_t n = hull.count;
    if (n < 2)
        return;
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t prev = i == 0 ? n - 1 : i - 1;
        if (!SamePosition(hull.items[i], hull.items[prev]))
            hull.items[kept++] = hull.items[i];
    }
    hull.count = kept == 0 ? 1 : kept;
}

}  // namespace

void AddPointToConvexHull(Context& ctx, Winding& hull, const Vec4& point, const Plane& plane)
{
    DropRepeatedPoints(hull);
    const int32_t n = hull.count;
    if (n < 2) {
        AppendPoint(hull, point);
        return;
    }
    if (n >= MAX_HULL_POINTS) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "AddPointToConvexHull: Too many points already - %d.", static_cast<int>(n));
        return;
    }

    const Vec4 normal = MakeVec4(plane.x, plane.y, plane.z, 0.0f);
    // A point in front of an edge's outward plane is outside the hull
    // there, one behind it inside.
    PlaneSide sides[MAX_HULL_POINTS];
    for (int32_t i = 0; i < n; ++i) {
        const Vec4& from = hull.items[i];
        const Vec4& to = hull.items[i + 1 == n ? 0 : i + 1];
        const Vec4 direction = Normalize(Sub(to, from));
        const Vec4 outward = Cross(direction, normal);
        sides[i] = SideOfDistance(Dot4(outward, Sub(point, from)));
    }

    // A convex hull gains at most one point; the slack covers hulls that
    // rounding has left slightly non-convex, where a point can see more
    // than one chain.
    Vec4 out[2 * MAX_HULL_POINTS];
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const PlaneSide prev = sides[i == 0 ? n - 1 : i - 1];
        switch (sides[i]) {
        case SIDE_FRONT:
            if (prev == SIDE_BACK) {
                out[count++] = hull.items[i];
                out[count++] = point;
            } else if (prev == SIDE_ON) {
                out[count++] = point;
            }
            break;
        case SIDE_BACK:
            out[count++] = hull.items[i];
            break;
        default:
            if (prev != SIDE_FRONT)
                out[count++] = hull.items[i];
            break;
        }
    }
    assert(count <= 2 * MAX_HULL_POINTS);

    hull.Grow(count);
    for (int32_t i = 0; i < count; ++i)
        hull.items[i] = out[i];
    hull.count = count;
}

void AddPointsToConvexHull(Context& ctx, const Winding& source, Winding& hull, const Plane& plane)
{
    for (int32_t i = 0; i < source.count; ++i)
        AddPointToConvexHull(ctx, hull, source.items[i], plane);
}
