// The IBSP version 46 file: a 144-byte header with 17 lump entries, then
// the lumps, each an array of fixed-size little-endian records with no
// padding anywhere.
#pragma once

#include <cstdint>

#include "common/atomicfile.h"
#include "common/log.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are written in host order");

constexpr int32_t BSP_VERSION = 46;
constexpr int32_t BSP_HEADER_SIZE = 144;

enum BSPLumpId {
    LUMP_ENTITIES = 0,
    LUMP_TEXTURES = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAF_SURFACES = 5,
    LUMP_LEAF_BRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSH_SIDES = 9,
    LUMP_VERTICES = 10,
    LUMP_INDEXES = 11,
    LUMP_FOGS = 12,
    LUMP_SURFACES = 13,
    LUMP_LIGHTMAPS = 14,
    LUMP_LIGHT_GRID = 15,
    LUMP_VISIBILITY = 16,
    BSP_LUMP_COUNT = 17,
};

// Unit size of each lump's records, in BSPLumpId order.
extern const int32_t kBSPLumpUnit[BSP_LUMP_COUNT];

struct BSPLumpEntry {
    int32_t offset;
    int32_t length;
};

struct BSPHeader {
    char magic[4];
    int32_t version;
    BSPLumpEntry lumps[BSP_LUMP_COUNT];
};

struct BSPTexture {
    char name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

// A fog volume: the shader that colours it, the brush that bounds it and
// the one side of that brush the fog is seen through (-1: all of them).
struct BSPFog {
    char shader[64];
    int32_t brushIndex;
    int32_t visibleSide;
};

struct BSPPlane {
    float normal[3];
    float dist;
};

struct BSPNode {
    int32_t planeIndex;
    int32_t children[2];
    int32_t mins[3];
    int32_t maxs[3];
};

struct BSPLeaf {
    int32_t cluster;
    int32_t area;
    int32_t mins[3];
    int32_t maxs[3];
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
};

struct BSPModel {
    float mins[3];
    float maxs[3];
    int32_t firstSurface;
    int32_t numSurfaces;
    int32_t firstBrush;
    int32_t numBrushes;
};

struct BSPBrush {
    int32_t firstSide;
    int32_t numSides;
    int32_t textureIndex;
};

struct BSPBrushSide {
    int32_t planeIndex;
    int32_t textureIndex;
};

struct BSPVertex {
    float position[3];
    float texCoord[2];
    float lightmapCoord[2];
    float normal[3];
    uint8_t color[4];
};

struct BSPSurface {
    int32_t textureIndex;
    int32_t fogIndex;
    int32_t surfaceType;
    int32_t firstVertex;
    int32_t numVertices;
    int32_t firstIndex;
    int32_t numIndexes;
    int32_t lightmapIndex;
    int32_t lightmapX, lightmapY, lightmapWidth, lightmapHeight;
    float lightmapOrigin[3];
    float lightmapVecs[2][3];
    float normal[3];
    int32_t patchWidth;
    int32_t patchHeight;
};

static_assert(sizeof(BSPLumpEntry) == 8);
static_assert(sizeof(BSPHeader) == 144);
static_assert(sizeof(BSPTexture) == 72);
static_assert(sizeof(BSPPlane) == 16);
static_assert(sizeof(BSPNode) == 36);
static_assert(sizeof(BSPLeaf) == 48);
static_assert(sizeof(BSPModel) == 40);
static_assert(sizeof(BSPBrush) == 12);
static_assert(sizeof(BSPBrushSide) == 8);
static_assert(sizeof(BSPVertex) == 44);
static_assert(sizeof(BSPSurface) == 104);

// One lump's records as the writer sees them: `count` records of the
// lump's unit size at `data`.
struct BSPLumpData {
    const void* data;
    int32_t count;
};

// Writes the whole file into `out`, a finished temporary beside `path`
// that the caller commits (with the files that must change together with
// it). Logs "Saving to %s." and, on failure, "Couldn't open %s for
// writing." or "File %s write error."; returns false then, with no
// temporary left and an earlier file at `path` untouched.
bool PrepareBSPFile(Log& log, const BSPLumpData lumps[BSP_LUMP_COUNT], const char* path, AtomicFile& out);

// PrepareBSPFile, then the rename over `path`.
bool WriteBSPFile(Log& log, const BSPLumpData lumps[BSP_LUMP_COUNT], const char* path);
