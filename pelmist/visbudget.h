// What a run will need before it starts: the lump it will write must fit
// the file format and the disk, and its bit sets and rows the memory the
// process can get. Checked once the inputs are read, so that a map that
// cannot succeed fails at once instead of after its phases, and the .bsp
// stays as it was.
#pragma once

#include <cstdint>

#include "common/bspfile.h"
#include "common/context.h"

// Bytes the phases allocate at most for C clusters and P directed portals:
// the three kinds of bit sets, the rows and the per-cluster and per-portal
// records.
int64_t VisMemoryNeeded(int64_t clusterCount, int64_t portalCount);

// Bytes of memory this process may use: the least of the machine's
// physical memory, its address space and data limits and the memory limit
// of its control group, where each is known.
int64_t VisMemoryAvailable();

// False, with a message naming what does not fit, when the lump for
// `clusterCount` clusters cannot be described by a lump entry, the file
// would grow past what its offsets can address, the new file does not fit
// on its disk, or the phases need more memory than the process can get.
// `portalCount` counts directed portals, both ways of every record.
bool CheckVisBudget(Context& ctx, int32_t clusterCount, int64_t portalCount, const char* bspPath,
                    const BSPHeader& header, int64_t fileSize);
