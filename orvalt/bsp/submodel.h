// A brush entity compiled into one leaf holding all its brushes and faces.
#pragma once

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// nullptr for an entity without brushes; otherwise a new leaf owned by the
// caller (release it with ReleaseSubmodelLeaf). Logs "%4d faces on submodel.".
_CBSPLeafNode* CompileSubmodel(Context& ctx, const MapEntity& entity, const PlaneTable& planes);
