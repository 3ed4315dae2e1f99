#include "convexpolygon.h"

#include <algorithm>
#include <cmath>

// The two coordinates that keep the polygon's shape best: all but the
// normal's largest.
static void PlaneAxes(const Plane& normal, int32_t& u, int32_t& v)
{
    const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    if (az >= ax && az >= ay) {
        u = 0;
        v = 1;
    } else if (ax >= ay) {
        u = 1;
        v = 2;
    } else {
        u = 2;
        v = 0;
    }
}

static inline double Coordinate(const Vec4& p, int32_t axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

bool InsideConvexPolygon(const Vec4* polygon, int32_t polygonCount, const Vec4* points, int32_t count,
                         const Plane& normal, float tolerance)
{
    if (polygonCount < 3)
        return false;
    int32_t u, v;
    PlaneAxes(normal, u, v);
    // The polygon's turn tells which side of each edge is inside.
    double area = 0;
    for (int32_t e = 0; e < polygonCount; ++e) {
        const Vec4& a = polygon[e];
        const Vec4& b = polygon[e + 1 == polygonCount ? 0 : e + 1];
        area += Coordinate(a, u) * Coordinate(b, v) - Coordinate(b, u) * Coordinate(a, v);
    }
    if (area == 0)
        return false;
    const double side = area > 0 ? 1.0 : -1.0;
    const double shrink = std::max(std::fabs(normal.x), std::max(std::fabs(normal.y), std::fabs(normal.z)));
    for (int32_t e = 0; e < polygonCount; ++e) {
        const Vec4& a = polygon[e];
        const Vec4& b = polygon[e + 1 == polygonCount ? 0 : e + 1];
        const double eu = Coordinate(b, u) - Coordinate(a, u);
        const double ev = Coordinate(b, v) - Coordinate(a, v);
        const double length = std::sqrt(eu * eu + ev * ev);
        // The turn over the edge's length is the distance in the
        // projection. Dropping an axis shortens distances in the plane by
        // a factor between the normal's largest component and 1, so the
        // tolerance shrinks by that component.
        const double limit = -static_cast<double>(tolerance) * shrink * length;
        for (int32_t i = 0; i < count; ++i) {
            const double pu = Coordinate(points[i], u) - Coordinate(a, u);
            const double pv = Coordinate(points[i], v) - Coordinate(a, v);
            if (!(side * (eu * pv - ev * pu) >= limit))
                return false;
        }
    }
    return true;
}
