// The whole map compilation: the world, its emission, the submodels, the
// entity text and the plane and texture lumps.
#pragma once

#include "common/context.h"
#include "orvalt/map/mapstore.h"

// False when the world compilation failed; the LumpStore then holds
// nothing of this map. `portalFileWritten` tells whether the .prt was
// written completely.
bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, bool& portalFileWritten);
