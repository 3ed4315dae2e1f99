// Phase one: each directed portal's set of portals that lie at least
// partly in front of it, on the side of the cluster it leads into.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "common/geometry.h"
#include "viscompiler.h"

struct WindingSides {
    int32_t front = 0;
    int32_t back = 0;
    int32_t on = 0;
};

// Point classification counted over a winding: on when |d| < ON_EPSILON,
// else back when d < 0, else front.
WindingSides CountWindingSides(const Winding& winding, const Plane& plane);

// Job of phase one: attaches portal `index`'s three bit sets (zeroed) and
// fills its frontSet; `front` is the calling thread's scratch, one bit
// per winding point.
void ComputePortalFront(int32_t index, VisCompiler& vis, Array<uint64_t>& front);
