#include "planehull.h"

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

struct HullPoint {
    double u, v;
    int32_t index;
};

static inline double Turn(const HullPoint& o, const HullPoint& a, const HullPoint& b)
{
    return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

int32_t PlaneHull(const Vec4* points, int32_t count, const Plane& normal, Vec4* out)
{
    if (count <= 0)
        return 0;
    int32_t u, v;
    PlaneAxes(normal, u, v);
    // Callers pass at most two clip buffers' worth of points.
    HullPoint sorted[2 * CLIP_BUFFER_POINTS];
    HullPoint chain[2 * CLIP_BUFFER_POINTS + 1];
    const int32_t n = count < 2 * CLIP_BUFFER_POINTS ? count : 2 * CLIP_BUFFER_POINTS;
    for (int32_t i = 0; i < n; ++i)
        sorted[i] = HullPoint{Coordinate(points[i], u), Coordinate(points[i], v), i};
    std::sort(sorted, sorted + n, [](const HullPoint& a, const HullPoint& b) {
        return a.u < b.u || (a.u == b.u && (a.v < b.v || (a.v == b.v && a.index < b.index)));
    });
    // Andrew's monotone chain: the lower side left to right, then the
    // upper side back, each keeping only left turns.
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        while (k >= 2 && Turn(chain[k - 2], chain[k - 1], sorted[i]) <= 0)
            --k;
        chain[k++] = sorted[i];
    }
    for (int32_t i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && Turn(chain[k - 2], chain[k - 1], sorted[i]) <= 0)
            --k;
        chain[k++] = sorted[i];
    }
    // The last point closes the loop onto the first.
    const int32_t corners = k > 1 ? k - 1 : k;
    for (int32_t i = 0; i < corners; ++i)
        out[i] = points[chain[i].index];
    return corners;
}

bool InsidePlaneHull(const Vec4* hull, int32_t hullCount, const Vec4* points, int32_t count, const Plane& normal,
                     float tolerance)
{
    if (hullCount < 3)
        return false;
    int32_t u, v;
    PlaneAxes(normal, u, v);
    const double shrink = std::max(std::fabs(normal.x), std::max(std::fabs(normal.y), std::fabs(normal.z)));
    for (int32_t e = 0; e < hullCount; ++e) {
        const Vec4& a = hull[e];
        const Vec4& b = hull[e + 1 == hullCount ? 0 : e + 1];
        const double eu = Coordinate(b, u) - Coordinate(a, u);
        const double ev = Coordinate(b, v) - Coordinate(a, v);
        const double length = std::sqrt(eu * eu + ev * ev);
        // Left of the edge is inside; the turn over the edge's length is
        // the distance in the projection. Dropping an axis shortens
        // distances in the plane by a factor between the normal's largest
        // component and 1, so the tolerance shrinks by that component.
        const double limit = -static_cast<double>(tolerance) * shrink * length;
        for (int32_t i = 0; i < count; ++i) {
            const double pu = Coordinate(points[i], u) - Coordinate(a, u);
            const double pv = Coordinate(points[i], v) - Coordinate(a, v);
            if (!(eu * pv - ev * pu >= limit))
                return false;
        }
    }
    return true;
}
