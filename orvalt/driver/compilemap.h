// The whole map compilation: the world, its emission, the submodels, the
// entity text and the plane and texture lumps.
#pragma once

#include "common/atomicfile.h"
#include "common/context.h"
#include "orvalt/map/mapstore.h"

// False when the world compilation failed; the LumpStore then holds
// nothing of this map. `portalFile` holds the finished .prt, not yet in
// place (see CompileWorld).
bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, AtomicFile& portalFile);

// The whole of orvalt's work on the map at `path`: parse, compile, and the
// .prt and .bsp beside it, which replace earlier ones together or not at
// all. True only when both were written whole; scripts and build tools
// calling the compiler rely on its exit code.
bool CompileMapFile(Context& ctx, const char* path);
