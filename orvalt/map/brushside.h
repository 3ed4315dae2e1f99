// Brush side lines: three points become a deduplicated plane, the
// placement becomes two texture vectors, the name and flags a texture.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "orvalt/map/mapstore.h"

// Reads side lines from the map's lexer while the next token is "(";
// returns the side count.
int32_t ParseBrush(Context& ctx, MapStore& map, MapBrush& brush);
// Sets side.planeIndex in the plane table. Returns false (and leaves the
// side untouched) for a degenerate side: collinear or coincident points,
// or a plane that is not finite.
// The flags of a side's texture: the shader's content and surface bits (a
// solid without them) with the side line's own ORed in.
void DescribeTexture(const MapStore& map, int32_t sideContents, int32_t sideSurface, Texture& texture);
// The OR of the content flags of the brush's sides.
int32_t BrushContents(const MapStore& map, const MapBrush& brush);
// A brush of these contents fills the leafs it lies in, seals the flood
// and blocks sight: solid and not see-through.
bool IsOpaqueContents(int32_t contents);
bool PlaneFromPoints(PlaneTable& planes, const Vec4 points[3], BrushSide& side);
// The placement (offsets, rotation in degrees, scales) as two texture
// vectors projected from the axis plane nearest the side's plane.
void MakeTextureVectors(const PlaneTable& planes, const float parameters[5], BrushSide& side);

