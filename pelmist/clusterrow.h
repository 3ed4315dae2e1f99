// Phase four: the visibility row of each cluster, the union of what its
// portals see, as stored in the VISIBILITY lump.
#pragma once

#include <cstdint>

#include "viscompiler.h"

// Job of phase four: attaches cluster `cluster`'s row (zeroed) and sets the
// bit of every cluster seen through its portals, and its own.
void BuildClusterRow(int32_t cluster, VisCompiler& vis);
