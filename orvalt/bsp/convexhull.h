// Incremental planar convex hull kept as a winding, counter-clockwise
// about the given plane's normal.
#pragma once

#include "common/context.h"
#include "common/geometry.h"

constexpr int MAX_HULL_POINTS = 32;

void AddPointToConvexHull(Context& ctx, Winding& hull, const Vec4& point, const Plane& plane);
void AddPointsToConvexHull(Context& ctx, const Winding& source, Winding& hull, const Plane& plane);
