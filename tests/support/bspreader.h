// Reads a whole .bsp back for tests and checks its structure: the lump
// table and every index between lumps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/geometry.h"

struct BSPFileData {
    uint64_t fileSize = 0;
    BSPHeader header{};
    std::string entities;
    std::vector<BSPTexture> textures;
    std::vector<BSPPlane> planes;
    std::vector<BSPNode> nodes;
    std::vector<BSPLeaf> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<BSPModel> models;
    std::vector<BSPBrush> brushes;
    std::vector<BSPBrushSide> brushSides;
    std::vector<BSPVertex> vertices;
    std::vector<int32_t> indexes;
    std::vector<BSPSurface> surfaces;
    std::string fogs, lightmaps, lightGrid, visibility;  // raw bytes
};

// False with a reason when the file is missing, shorter than its header or
// a lump lies outside the file.
bool ReadBSPFile(const std::string& path, BSPFileData& out, std::string& error);

// Problems of the header and lump table: magic, version, the first lump at
// 144, each lump starting where the previous one ends, lengths that are
// whole records, the last lump ending at the end of the file. Empty when
// all hold.
std::vector<std::string> CheckLumpTable(const BSPFileData& bsp);

// Problems of the cross-lump indices: node planes and children, every
// node and leaf reached exactly once from node 0, leaf surface and leaf
// brush ranges and their entries, surface vertex and index ranges (planar
// fans of at least three vertices, each index below the surface's vertex
// count; patch grids of odd sizes from 3 to 31 with W * H vertices and no
// indexes; triangle soups of at least three vertices and whole triangles), fog indices, brush side ranges of at least six sides, side
// planes, every texture index, model ranges, clusters in [-1, leaf count).
// Each kind of range must tile its lump in record order, as the map
// compiler appends them.
std::vector<std::string> CheckIndices(const BSPFileData& bsp);

// The entity lump split into entities, each a list of key/value pairs in
// text order. False when the text does not follow the entity grammar or
// does not end with its one zero byte.
struct BSPEntity {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string* Find(const std::string& key) const;
};
bool ParseEntityLump(const std::string& text, std::vector<BSPEntity>& out);

// The cluster pairs of a binary portal file and their points, the one
// portal file reader of the tests.
struct PortalFileData {
    struct Record {
        int32_t first = 0, second = 0;
        std::vector<Vec4> points;  // w = 1
    };
    std::vector<Record> records;
};
// False, with the reason in `error`, unless the bytes are exactly a
// version 0 portal file and the records its header announces.
bool ParsePortalFile(const std::string& bytes, PortalFileData& out, std::string& error);
bool ReadPortalFile(const std::string& path, PortalFileData& out, std::string& error);
