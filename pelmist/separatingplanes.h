// The planes that bound the lines through two convex polygons: beyond the
// second, every such line stays in front of each of them.
#pragma once

#include <cstdint>

#include "common/geometry.h"

// The separating planes of `source` and `pass`: for each source edge the
// first plane through it and a pass point, in pass-point order, that has
// no pass point more than ON_EPSILON behind it and no source point more
// than ON_EPSILON in front; negated first when `reversed` (the source's
// points are its reverse's). Writes at most source.count planes; returns
// how many.
int32_t SeparatingPlanes(const Winding& source, const Winding& pass, bool reversed, Plane* out);
// The same on raw points: n source points, m pass points.
int32_t SeparatingPlanes(const Vec4* source, int32_t n, const Vec4* pass, int32_t m, bool reversed, Plane* out);
