// World brushes turned into faces: one face per brush side, the side's
// base winding clipped by every other side of the brush.
#pragma once

#include "orvalt/bsp/bspnode.h"

// Fills an empty list with one new Face per side, in side order. The
// two-argument form takes the planes of the current map.
void BuildBrushFaces(FaceList& faceList, const MapBrush& brush);
void BuildBrushFaces(FaceList& faceList, const MapBrush& brush, const PlaneTable& planes);
// The world's brushes into the tree (`brushes`, `faces`) and a by-value
// copy of every face into `copies`, the tree builder's face array. Logs
// "Map has no entities" / "Worldspawn has no geometry" and returns false
// when there is nothing to compile.
bool CollectWorldBrushes(_CBSPTree& tree, Array<Face>& copies);
