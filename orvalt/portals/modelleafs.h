// Which leafs of the last world tree list each placed model surface. A
// model surface is decoration: it is dropped down the finished tree by its
// bounds and changes nothing but the leafs' model lists.
#pragma once

#include <cstdint>

#include "orvalt/bsp/bspnode.h"

// Fills the `models` list of reached leafs with the indices of the map
// store's model surfaces, in surface order: a surface goes to every
// reached leaf its bounding box arrives in, at a split node to the front
// child when the box's largest distance to the plane is at least
// -ON_EPSILON, to the back child when its smallest is at most ON_EPSILON.
// Returns how many surfaces no reached leaf lists; those are not drawn.
int32_t AssignModelLeafs(_CBSPTree& tree);
