// The two records that live for a whole run of the map compiler: the
// parsed map (MapStore) and the compiled output (LumpStore), plus the
// entity, brush and texture records they hold.
#pragma once

#include <cstdint>
#include <vector>

#include "common/array.h"
#include "common/bspfile.h"
#include "common/cstring.h"
#include "common/geometry.h"
#include "common/hashtable.h"
#include "common/lexer.h"
#include "orvalt/map/miscmodel.h"
#include "orvalt/map/patch.h"

struct KeyValue {
    CString key;
    CString value;
};

struct BrushSide {
    Vec4 textureS;  // x, y, z weights; w = horizontal offset
    Vec4 textureT;  // x, y, z weights; w = vertical offset
    int32_t planeIndex = -1;
    int32_t textureIndex = -1;
};

struct MapBrush {
    Array<BrushSide> sides;

    MapBrush() { sides.ReserveExactly(6); }
};

struct MapEntity {
    Array<KeyValue> pairs;  // in first-set order
    HashTable pairIndex;    // keyed by TextHash of the key
    Array<MapBrush> brushes;
    Array<MapPatch> patches;  // valid patches only, in file order
};

constexpr int32_t PREFERRED_SPLIT_FLAG = 0x100;

struct Texture {
    CString name;
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 1;
    int32_t width = 256;
    int32_t height = 256;
    // The name is a whole shader name (a model's, outside textures/) and
    // goes into the file without the textures/ prefix.
    bool fullName = false;
};

struct TextureTable {
    Array<Texture> textures;
    HashTable index;  // keyed by TextHash of the name
};

// Sum of (signed char) * (index + 473) in 32-bit arithmetic.
int32_t TextHash(const char* text, int32_t length);
inline uint32_t TextKey(const CString& s) { return static_cast<uint32_t>(TextHash(s.data, s.length)); }

// Equal when name, fullName, surfaceFlags and contentFlags are equal.
int32_t FindOrAddTexture(TextureTable& table, const Texture& texture);

struct GameData;

struct MapStore {
    // Destroyed in reverse order: text, lexer, textures, planes, entities.
    Array<MapEntity> entities;
    PlaneTable planes;
    TextureTable textures;
    Lexer lexer;
    CString text;
    const CString* fileName = nullptr;
    // What the game's scripts say of each texture; null without game data
    // (the built-in tool table still applies).
    const GameData* game = nullptr;
    // The misc_model entities' triangles, placed in the world.
    std::vector<ModelSurface> modelSurfaces;

    MapStore() = default;
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;
};

struct LumpStore {
    TextureTable textures;
    PlaneTable planes;
    Array<BSPTexture> textureLump;
    Array<Plane> planeLump;  // in memory form until FinishLumps negates d
    Array<BSPLeaf> leafs;
    Array<BSPNode> nodes;
    Array<BSPBrush> brushes;
    Array<BSPBrushSide> brushSides;
    Array<int32_t> leafSurfaces;
    Array<int32_t> leafBrushes;
    Array<BSPModel> models;
    Array<BSPVertex> vertices;
    Array<BSPSurface> surfaces;
    Array<uint8_t> visibility;
    Array<uint8_t> lightmaps;
    Array<uint8_t> lightGrid;
    Array<BSPFog> fogs;
    Array<int32_t> indexes;
    CString entityText;
};

// The lumps in BSPLumpId order for WriteBSPFile (LIGHTMAPS,
// LIGHT_GRID and VISIBILITY are always empty here).
void GetLumpData(const LumpStore& store, BSPLumpData out[BSP_LUMP_COUNT]);
