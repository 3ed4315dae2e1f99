// Where a leaking map is open: a polyline from an entity inside the map,
// through the open space, out through the hole, for the designer to follow
// in the map editor.
#pragma once

#include <cstdint>
#include <vector>

#include "common/geometry.h"
#include "orvalt/portals/portalbuilder.h"

struct LeakTrail {
    int32_t entity = -1;  // index in the map of the entity it starts at; -1: no trail
    // That entity's origin, then the centre (mean of the points) of every portal
    // crossed, in order; the last is the centre of the portal into the
    // outside. A portal without points has no centre and adds none.
    std::vector<Vec4> points;
};

// Searches the tree the flood has just numbered. The trail starts at the
// first entity, in seeding order, whose flood reached the outside, and is
// a path with the fewest portals from its leaf to the outside leaf through
// leafs that are not opaque: breadth first, each leaf's portals tried
// lowest index first, so every run finds the same one. No trail when the
// flood did not reach the outside. Reads the tree and portals only.
LeakTrail FindLeakTrail(const CPortalBuilder& builder);
