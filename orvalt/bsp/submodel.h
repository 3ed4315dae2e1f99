// A brush entity compiled into one leaf holding all its brushes and faces,
// and the indices of all its patches.
#pragma once

#include <memory>

#include "common/array.h"
#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// The compiled entity: `brushes` owns the face lists that the leaf lists
// (a tree's leafs only borrow theirs from the tree).
struct Submodel {
    Array<std::unique_ptr<FaceList>> brushes;
    std::unique_ptr<_CBSPLeafNode> leaf;
};

// No leaf for an entity without brushes and patches; otherwise a new leaf
// whose bounds also take in the patches' control points. Logs nothing: the
// caller knows the model's name.
Submodel CompileSubmodel(Context& ctx, const MapEntity& entity, const PlaneTable& planes);
