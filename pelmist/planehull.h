// Convex polygons in one plane: the hull of two of them, and whether one
// lies inside another. The visibility search keeps, for each cluster, a
// polygon holding every part of the target that chains into the cluster
// leave, and widens it to the hull when a new chain leaves more.
#pragma once

#include <cstdint>

#include "common/geometry.h"

// The convex hull of `count` points that lie in a plane with normal
// `normal`, corners in order around it, collinear and repeated points
// dropped. Writes at most `count` points into `out` (which must not
// overlap `points`) and returns how many; fewer than 3 when the points
// span no area.
int32_t PlaneHull(const Vec4* points, int32_t count, const Plane& normal, Vec4* out);

// Whether every one of `points` lies inside the convex polygon `hull`
// (as PlaneHull orders its corners), or outside it by no more than
// `tolerance` measured in the plane.
bool InsidePlaneHull(const Vec4* hull, int32_t hullCount, const Vec4* points, int32_t count, const Plane& normal,
                     float tolerance);
