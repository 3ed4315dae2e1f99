// The visibility compiler's side of the BSP file: the header check before
// loading and the store of the VISIBILITY lump afterwards.
#pragma once

#include <cstdint>

#include "common/bspfile.h"
#include "common/context.h"

// Header check of an existing file. On success fills the cluster count
// (LEAFS length / 48) and the whole header.
bool ReadBSPHeader(Context& ctx, const char* path, BSPHeader& header, int32_t& clusterCount);

// Stores the VISIBILITY lump {C, R, rows} into the existing file at path.
// rows[c] is cluster c's row of R = (C + 7) / 8 bytes.
bool WriteVisibility(Context& ctx, int32_t clusterCount, const uint8_t* const* rows, const char* path);
