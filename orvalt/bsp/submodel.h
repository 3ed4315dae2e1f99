// A brush entity compiled into one leaf holding all its brushes and faces,
// and the indices of all its patches.
#pragma once

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// nullptr for an entity without brushes and patches; otherwise a new leaf
// whose bounds also take in the patches' control points, owned by the
// caller (release it with ReleaseSubmodelLeaf). Logs "%4d faces on submodel.".
_CBSPLeafNode* CompileSubmodel(Context& ctx, const MapEntity& entity, const PlaneTable& planes);
