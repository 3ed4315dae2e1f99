// Writes the portal file handed to the visibility compiler: "BPRT",
// version 0, the record count, then one record per portal whose two leafs
// are both not opaque, in portal-set order.
#pragma once

#include "orvalt/portals/portalbuilder.h"

// Logs "Saving Portals to %s.". The file is written under a temporary name
// in the same folder and renamed over `path` only when every write
// succeeded, so a failed write never destroys an earlier file. False (after
// "Couldn't open %s for writing." or "File %s write error.") on failure.
bool WritePortalFile(Context& ctx, const char* path, const CPortalBuilder& builder);
