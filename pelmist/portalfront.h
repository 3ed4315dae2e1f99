// Phase one: each directed portal's set of portals that lie at least
// partly in front of it, on the side of the cluster it leads into.
#pragma once

#include <cstdint>

#include "common/geometry.h"
#include "viscompiler.h"

// Phase one for portal `index` alone: attaches its three bit sets (zeroed)
// and fills its frontSet and its words ahead.
void ComputePortalFront(int32_t index, VisCompiler& vis);

// Job of phase one: the same for the forward portals of one block and
// their reverses, block b holding forward portals
// [b * FRONT_BLOCK_PORTALS, (b + 1) * FRONT_BLOCK_PORTALS). A reverse's
// plane must be its forward portal's negated, as the loader makes it.
constexpr int32_t FRONT_BLOCK_PORTALS = 64;
void ComputeFrontBlock(int32_t block, VisCompiler& vis);
