// Curved surfaces as the map gives them: a grid of control points that the
// engine tessellates itself. The compiler only carries the grid into the
// .bsp; a patch never takes part in the tree, the portals or the flood.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "common/context.h"
#include "common/geometry.h"

// Sizes an engine of this format accepts for a control grid.
constexpr int32_t PATCH_MIN_SIZE = 3;
constexpr int32_t PATCH_MAX_SIZE = 31;

struct PatchPoint {
    Vec4 position;  // w = 1, so Dot4 with a plane gives the signed distance
    float s = 0.0f;  // texture coordinates in texture units, as read
    float t = 0.0f;
};

struct MapPatch {
    int32_t textureIndex = -1;  // into the map store's TextureTable
    int32_t width = 0;          // W: points per row
    int32_t height = 0;         // H: rows
    // W * H points in the order the .bsp wants its vertices: rows of W.
    // The k-th point of the g-th parenthesised group of the file is
    // points[k * W + g].
    Array<PatchPoint> points;
};

enum PatchParseResult {
    PATCH_PARSED = 0,
    PATCH_SKIPPED = 1,  // malformed: reported and read past the block's end
    PATCH_CUT_OFF = 2,  // the text ended inside the block
    PATCH_FAILED = 3,   // an error the lexer has reported: a malformed number, or the block not closed
};

// Parses a "patchDef2" block from the map's lexer into its texture table. The entity's "{" before
// the keyword has been read and the keyword is the lexer's pushed-back
// token; `blockLine` is the line of that "{", counted from 1. On success
// the block's two closing braces have been read. A block of the wrong
// shape logs "FILE:LINE: warning: %s; patch skipped" and is skipped
// through its second closing brace; `patch` is then meaningless. A
// malformed number, or a "{" or side line before the block is closed, is
// an error of the whole map: PATCH_FAILED.
struct MapStore;
PatchParseResult ParsePatch(Context& ctx, MapStore& map, MapPatch& patch, int32_t blockLine);

// Widens mins/maxs lane-wise by every control point (w stays 1).
void WidenByPatch(const MapPatch& patch, Vec4& mins, Vec4& maxs);
