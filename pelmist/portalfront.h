// Phase one: each directed portal's set of portals that lie at least
// partly in front of it, on the side of the cluster it leads into.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "common/geometry.h"
#include "viscompiler.h"

// Job of phase one: attaches portal `index`'s three bit sets (zeroed) and
// fills its frontSet; `front` is the calling thread's scratch, one bit
// per winding point.
void ComputePortalFront(int32_t index, VisCompiler& vis, Array<uint64_t>& front);
