// The fixed sequence of the world stages, from brush collection to the
// portal file.
#pragma once

#include "common/atomicfile.h"
#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

#include <string>

// What the world flow leaves for the caller to put in place with the BSP
// file: nothing of it touches the map's folder before that commit.
struct WorldOutputs {
    // The finished .prt, not yet in place; without a finished temporary
    // when its write failed (logged).
    AtomicFile portalFile;
    // The finished .lin of a leaking map, not yet in place; without a
    // finished temporary for a closed map or when it could not be written.
    AtomicFile trailFile;
    // The .lin an earlier compile may have left, which goes once the new
    // outputs are in place: set for a closed map and for a trail that could
    // not be written; empty when the new trail replaces it.
    std::string staleTrail;
    int32_t portalRecords = 0;  // records in the .prt
    int32_t clusters = 0;       // leafs the last flood numbered
};

// False when the world compilation failed (nothing prepared). Restarts
// ctx.stages and charges every stage it runs, the portal file's to Write.
bool CompileWorld(Context& ctx, _CBSPTree& tree, MapStore& map, WorldOutputs& outputs);
