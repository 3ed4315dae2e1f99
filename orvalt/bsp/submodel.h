// A brush entity compiled into one leaf holding all its brushes and faces.
#pragma once

#include "orvalt/bsp/bspnode.h"

// nullptr for an entity without brushes; otherwise a new leaf owned by the
// caller (release it with ReleaseSubmodelLeaf). Logs "%4d faces on submodel.".
// The one-argument form takes the planes of the current map.
_CBSPLeafNode* CompileSubmodel(const MapEntity& entity);
_CBSPLeafNode* CompileSubmodel(const MapEntity& entity, const PlaneTable& planes);
