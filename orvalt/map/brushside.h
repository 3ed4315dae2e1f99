// Brush side lines: three points become a deduplicated plane, the
// placement becomes two texture vectors, the name and flags a texture.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "orvalt/map/mapstore.h"

// Reads side lines from the map's lexer while the next token is "(";
// returns the side count. A side line that is not whole (a number that is
// malformed or missing, no texture name) ends it with the lexer's error:
// map.lexer.failed is set then.
int32_t ParseBrush(Context& ctx, MapStore& map, MapBrush& brush);
// Sets side.planeIndex in the plane table. Returns false (and leaves the
// side untouched) for a degenerate side: collinear or coincident points,
// or a plane that is not finite.
bool PlaneFromPoints(PlaneTable& planes, const Vec4 points[3], BrushSide& side);
void MakeTextureVectors(const PlaneTable& planes, const float parameters[5], BrushSide& side);

struct SinCosResult {
    float sine;
    float cosine;
};
SinCosResult SinCos(float angle);
