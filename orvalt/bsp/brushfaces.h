// World brushes turned into faces: one face per brush side, the side's
// base winding clipped by every other side of the brush.
#pragma once

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// Fills an empty list with one new Face per side, in side order.
void BuildBrushFaces(FaceList& faceList, const MapBrush& brush, const PlaneTable& planes);
// The world's brushes into the tree (`brushes`; `faces` takes the faces of
// structural brushes) and a by-value copy of every splitting face into
// `copies`, the tree builder's face array. Logs
// "Map has no entities" / "Worldspawn has no geometry" and returns false
// when there is nothing to compile.
bool CollectWorldBrushes(Context& ctx, _CBSPTree& tree, Array<Face>& copies);
// Whether the face splits the tree: a face of a structural brush, but not
// a skip face of a brush that leaves its inside open (the sides of a hint
// brush that are not hints).
bool SplitsTree(const MapStore& map, const Face& face);
