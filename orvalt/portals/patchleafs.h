// Which leafs of the last world tree list each world patch. A patch is not
// structural: it is dropped down the finished tree by its control points
// and changes nothing but the leafs' patch lists.
#pragma once

#include "orvalt/portals/portalbuilder.h"

// Fills the `patches` list of reached leafs with the indices of the world
// entity's patches, in patch order. A patch goes to every reached leaf its
// control points arrive in: at a split node to the front child when the
// largest distance to the plane is at least -ON_EPSILON, to the back child
// when the smallest is at most ON_EPSILON. A patch that arrives in opaque
// leafs only (curves are mostly wrapped in clip brushes) is given to the
// reached leafs nearest to those: breadth-first across the builder's
// portals through opaque leafs only, up to the first ring holding reached
// leafs, every one of which lists it. A patch that no reached leaf lists
// is left to the emitter.
void AssignPatchLeafs(_CBSPTree& tree, const CPortalBuilder& portals);
