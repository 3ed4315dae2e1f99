// Leaking maps made of axis-aligned boxes, and the geometry to hold a leak
// trail against them: the boxes that make the text are the boxes a trail
// must not pass through.
#pragma once

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/portals_maps.h"

struct Box {
    double lo[3];
    double hi[3];
};

struct Point3 {
    double v[3];
};

// A rectangle on the plane `axis` = `at`: lo/hi on the other two axes.
struct Gap {
    int axis;
    double at;
    double lo[3];
    double hi[3];
};

struct BoxMap {
    std::vector<Box> brushes;
    std::vector<std::string> origins;  // one info_player_start each, in order

    std::string Text() const
    {
        std::string text;
        for (const Box& b : brushes)
            text += BoxBrush(static_cast<float>(b.lo[0]), static_cast<float>(b.lo[1]), static_cast<float>(b.lo[2]),
                             static_cast<float>(b.hi[0]), static_cast<float>(b.hi[1]), static_cast<float>(b.hi[2]));
        return WorldWithOrigins(text, origins);
    }
    Box Bounds() const
    {
        Box all = brushes.front();
        for (const Box& b : brushes)
            for (int k = 0; k < 3; ++k) {
                all.lo[k] = std::min(all.lo[k], b.lo[k]);
                all.hi[k] = std::max(all.hi[k], b.hi[k]);
            }
        return all;
    }
};

// The walls, floor and ceiling around the room (x0..x1, y0..y1, z0..z1),
// 16 thick. The +x wall has a 1 by 1 hole at y 127..128, z 63..64 when
// `hole`; the -x or +x wall has a doorway at y 112..144, z 0..64 when asked.
inline void AddRoom(BoxMap& map, double x0, double x1, bool hole, bool doorLow, bool doorHigh)
{
    const double y0 = 0, y1 = 256, z0 = 0, z1 = 128, t = 16;
    auto add = [&](double a, double b, double c, double d, double e, double f) {
        map.brushes.push_back(Box{{a, b, c}, {d, e, f}});
    };
    add(x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0);  // floor
    add(x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t);  // ceiling
    add(x0 - t, y0 - t, z0, x1 + t, y0, z1);          // -y
    add(x0 - t, y1, z0, x1 + t, y1 + t, z1);          // +y
    auto doorWall = [&](double a, double b) {
        add(a, y0, z0, b, 112, z1);
        add(a, 144, z0, b, y1, z1);
        add(a, 112, 64, b, 144, z1);
    };
    if (doorLow)
        doorWall(x0 - t, x0);
    else
        add(x0 - t, y0, z0, x0, y1, z1);
    if (hole) {
        add(x1, y0, z0, x1 + t, y1, 63);
        add(x1, y0, 64, x1 + t, y1, z1);
        add(x1, y0, 63, x1 + t, 127, 64);
        add(x1, 128, 63, x1 + t, y1, 64);
    } else if (doorHigh) {
        doorWall(x1, x1 + t);
    } else {
        add(x1, y0, z0, x1 + t, y1, z1);
    }
}

// The hole of AddRoom's +x wall, on the wall's inner plane.
inline Gap HoleOf(double x1) { return Gap{0, x1, {0, 127, 63}, {0, 128, 64}}; }

// Reads "x y z" lines; false when any line is not three numbers.
inline bool ParseTrail(const std::string& text, std::vector<Point3>& points)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Point3 p;
        char rest = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %c", &p.v[0], &p.v[1], &p.v[2], &rest) != 3)
            return false;
        points.push_back(p);
    }
    return true;
}

// True when a segment of the trail crosses the gap's plane inside its
// rectangle (a tolerance of the printed precision).
inline bool CrossesGap(const std::vector<Point3>& trail, const Gap& gap)
{
    const double eps = 1e-4;
    const int a = gap.axis;
    for (size_t i = 1; i < trail.size(); ++i) {
        const Point3& p = trail[i - 1];
        const Point3& q = trail[i];
        const double dp = p.v[a] - gap.at, dq = q.v[a] - gap.at;
        if (dp * dq > 0 || dp == dq)
            continue;
        const double t = dp / (dp - dq);
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            if (k == a)
                continue;
            const double x = p.v[k] + t * (q.v[k] - p.v[k]);
            inside = inside && x >= gap.lo[k] - eps && x <= gap.hi[k] + eps;
        }
        if (inside)
            return true;
    }
    return false;
}

// True when the segment p-q passes through the open inside of `box`, shrunk
// by a margin that allows for points printed to six decimals.
inline bool SegmentEntersBox(const Point3& p, const Point3& q, const Box& box)
{
    const double margin = 1e-3;
    double t0 = 0, t1 = 1;
    for (int k = 0; k < 3; ++k) {
        const double lo = box.lo[k] + margin, hi = box.hi[k] - margin;
        const double d = q.v[k] - p.v[k];
        if (d == 0) {
            if (p.v[k] <= lo || p.v[k] >= hi)
                return false;
            continue;
        }
        double a = (lo - p.v[k]) / d, b = (hi - p.v[k]) / d;
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 >= t1)
            return false;
    }
    return true;
}

inline bool StrictlyInside(const Point3& p, const Box& box)
{
    for (int k = 0; k < 3; ++k)
        if (p.v[k] <= box.lo[k] || p.v[k] >= box.hi[k])
            return false;
    return true;
}
