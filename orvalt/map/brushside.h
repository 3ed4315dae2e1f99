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
// The flags of a side's texture: the shader's content and surface bits (a
// solid without them) with the side line's own ORed in.
void DescribeTexture(const MapStore& map, int32_t sideContents, int32_t sideSurface, Texture& texture);
// The OR of the content flags of the brush's sides, without SOLID for a
// brush with a hint side.
int32_t BrushContents(const MapStore& map, const MapBrush& brush);
// The same from the ORs of a brush's sides' content and surface flags.
int32_t CombinedContents(uint32_t sideContents, uint32_t sideSurfaces);
// A brush of these contents fills the leafs it lies in, seals the flood
// and blocks sight: solid and not see-through.
bool IsOpaqueContents(int32_t contents);
// A brush of these contents is part of the world's hull: its faces split
// the tree and cut portals. Detail and see-through brushes are not, unless
// their contents say structural.
bool IsStructuralContents(int32_t contents);
bool PlaneFromPoints(PlaneTable& planes, const Vec4 points[3], BrushSide& side);
// The placement (offsets, rotation in degrees, scales) as two texture
// vectors projected from the axis plane nearest the side's plane.
void MakeTextureVectors(const PlaneTable& planes, const float parameters[5], BrushSide& side);

