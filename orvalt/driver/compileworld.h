// The fixed sequence of the world stages, from brush collection to the
// portal file.
#pragma once

#include "common/atomicfile.h"
#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// False when the world compilation failed (nothing written). Otherwise the
// portal file waits in `portalFile`, finished but not yet in place, for
// the caller to commit it with the BSP file; a failed write (logged) still
// returns true but leaves `portalFile` without a finished temporary.
// Restarts ctx.stages and charges every stage it runs.
bool CompileWorld(Context& ctx, _CBSPTree& tree, MapStore& map, AtomicFile& portalFile);
