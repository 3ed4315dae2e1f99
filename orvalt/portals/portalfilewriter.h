// Writes the portal file handed to the visibility compiler: "BPRT",
// version 0, the record count, then one record per portal whose two leafs
// both have a cluster (open and reached by the flood), in portal-set
// order.
#pragma once

#include "common/atomicfile.h"
#include "common/context.h"
#include "orvalt/portals/portalbuilder.h"

// Logs "Saving Portals to %s." and writes the file into `out`, a finished
// temporary beside `path` that the caller commits together with the BSP
// file, so that the two change together. False (after "Couldn't open %s
// for writing." or "File %s write error.") on failure, with no temporary
// left and an earlier file at `path` untouched. `records`, when given,
// gets the number of records written.
bool PreparePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder, AtomicFile& out,
                       int32_t* records = nullptr);

// PreparePortalFile, then the rename over `path`.
bool WritePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder);
