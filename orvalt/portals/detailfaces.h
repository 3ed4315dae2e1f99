// The drawn parts of detail brushes in the final tree. Detail brushes
// split nothing, so the tree cannot tell where one of them hides another:
// each of their faces first loses what other opaque detail brushes cover,
// and every piece left is filtered down the tree like any face, kept where
// it reaches open space and listed by the leafs it reaches there. What
// structural brushes cover the tree already knows: those parts land in
// opaque leafs.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "common/context.h"
#include "common/geometry.h"
#include "orvalt/bsp/bspnode.h"

// The parts of `piece` (lying on its brush's inward-facing plane `own`)
// that lie outside a convex brush given by its inward-facing planes are
// appended to `outside`, convex and disjoint. A part lying on a side of
// the brush that faces it (two brushes pressed together) counts as
// inside; one on a side facing the same way (two flush faces) as outside.
void SubtractBrush(const Winding& piece, const Plane& own, const Plane* planes, int32_t planeCount,
                   Array<Winding>& outside);
// Places the drawn faces of every detail brush in the tree's reached
// leafs; the pieces go to `tree.detailPieces`. Logs "%4d detail surfaces."
// when the world has detail faces to draw.
void PlaceDetailFaces(Context& ctx, _CBSPTree& tree);
