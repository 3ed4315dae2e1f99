// A placed model surface as the .bsp carries it: one triangle soup
// (surface type 3) with its own vertices and indexes, lit by its vertex
// colours rather than a lightmap.
#pragma once

#include <cstdint>

#include "orvalt/map/mapstore.h"

constexpr int32_t SURFACE_TRIANGLE_SOUP = 3;

// Appends the surface, its vertices and its indexes and returns the
// SURFACES index.
int32_t EmitModelSurface(LumpStore& lumps, const MapStore& map, const ModelSurface& model);
