// The visibility compiler's side of the BSP file: the header check before
// loading and the store of the VISIBILITY lump afterwards.
#pragma once

#include <cstdint>

#include "common/bspfile.h"
#include "common/context.h"

// Header check of an existing regular file. On success fills the cluster
// count (LEAFS length / 48), the whole header and the file's size.
bool ReadBSPHeader(Context& ctx, const char* path, BSPHeader& header, int32_t& clusterCount, int64_t& fileSize);

// The lump's length for C clusters: {C, R} and C rows of R = (C + 7) / 8
// bytes.
int64_t VisibilityLumpSize(int32_t clusterCount);

// True when a lump of `needed` bytes can be rewritten at the header's
// VISIBILITY entry: the entry has exactly that size, lies inside the file
// behind the header and shares no byte with another lump. Otherwise the
// lump is appended at the end of the file.
bool VisibilityFitsInPlace(const BSPHeader& header, int64_t fileSize, int64_t needed);

// Stores the VISIBILITY lump {C, R, rows} into the existing file at path.
// rows[c] is cluster c's row of R = (C + 7) / 8 bytes. The file is
// replaced as a whole (written beside it, synced, renamed over it), so a
// failure leaves it as it was.
bool WriteVisibility(Context& ctx, int32_t clusterCount, const uint8_t* const* rows, const char* path);
