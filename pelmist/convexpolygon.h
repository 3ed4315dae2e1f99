// Whether one polygon lies inside a convex polygon of the same plane. The
// visibility search asks it of each later chain into a cluster: a chain
// that leaves nothing of the target beyond what the first one left adds
// nothing there.
#pragma once

#include <cstdint>

#include "common/geometry.h"

// Whether every one of `points` lies inside the convex polygon `polygon`
// (corners in order around it, either way round, in a plane with normal
// `normal`), or outside it by no more than `tolerance` measured in the
// plane. False when the polygon spans no area.
bool InsideConvexPolygon(const Vec4* polygon, int32_t polygonCount, const Vec4* points, int32_t count,
                         const Plane& normal, float tolerance);
