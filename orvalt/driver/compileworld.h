// The fixed sequence of the world stages, from brush collection to the
// portal file.
#pragma once

#include "orvalt/bsp/bspnode.h"

// Per-stage wall-clock seconds of the last CompileWorld, for benchmarks.
struct WorldStageTimes {
    double build = 0, portals = 0, opaque = 0, flood = 0, visibleFaces = 0, rebuild = 0;
};
extern WorldStageTimes gWorldStageTimes;

// False when the world compilation failed (nothing written). A failed
// portal file write still returns true but sets `portalFileWritten` false.
bool CompileWorld(_CBSPTree& tree, MapStore& map, bool& portalFileWritten);
