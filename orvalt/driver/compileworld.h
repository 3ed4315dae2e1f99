// The fixed sequence of the world stages, from brush collection to the
// portal file.
#pragma once

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// False when the world compilation failed (nothing written). A failed
// portal file write still returns true but sets `portalFileWritten` false.
// Restarts ctx.stages and charges every stage it runs.
bool CompileWorld(Context& ctx, _CBSPTree& tree, MapStore& map, bool& portalFileWritten);
