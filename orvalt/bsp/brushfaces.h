// World brushes turned into faces: one face per brush side, the side's
// base winding clipped by every other side of the brush.
#pragma once

#include "bspnode.h"

class CBSPBuilder;

// Fills an empty list with one new Face per side, in side order. The
// two-argument form takes the planes of the current map.
void BuildBrushFaces(FaceList& faceList, const MapBrush& brush);
void BuildBrushFaces(FaceList& faceList, const MapBrush& brush, const PlaneTable& planes);
// The world's brushes into the builder's tree (`brushes`, `faces`) and a
// by-value copy of every face into the builder's `faces`. Logs
// "Map has no entities" / "Worldspawn has no geometry" and returns false
// when there is nothing to compile.
bool CollectWorldBrushes(CBSPBuilder& builder);
