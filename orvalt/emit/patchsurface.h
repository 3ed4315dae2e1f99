// A patch as the .bsp carries it: one surface of type 2 whose vertices are
// the control grid; the engine tessellates it.
#pragma once

#include <cstdint>

#include "orvalt/map/mapstore.h"

constexpr int32_t SURFACE_PATCH = 2;

// Appends the surface and its W * H vertices (no indexes) and returns the
// SURFACES index.
int32_t EmitPatchSurface(LumpStore& lumps, const MapStore& map, const MapPatch& patch);
// A unit normal of the grid at point (column g, row k): the cross product
// of the differences along the row and along the column, taken across the
// point (one-sided at the edges); (0, 0, 1) where the grid is degenerate.
Vec4 PatchNormal(const MapPatch& patch, int32_t g, int32_t k);
