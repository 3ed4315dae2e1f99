// The game's triangle-mesh model files (.md3, "IDP3" version 15) read
// into plain records. Reading looks nothing up: the bytes come from the
// caller, and everything a record holds has been checked against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t MD3_VERSION = 15;
// Vertex coordinates are stored in units of 1/64.
constexpr float MD3_XYZ_SCALE = 1.0f / 64.0f;

struct MD3Surface {
    std::string name;
    std::vector<std::string> shaders;  // as stored, up to the first zero byte
    int32_t numFrames = 0;
    int32_t numVerts = 0;
    // Three per triangle, each below numVerts.
    std::vector<int32_t> indexes;
    // s, t per vertex.
    std::vector<float> texCoords;
    // x, y, z (units of 1/64) and the packed normal per vertex, numVerts
    // of them per frame, frame 0 first.
    std::vector<int16_t> xyzNormals;
};

struct MD3Model {
    std::string name;
    int32_t numFrames = 0;
    std::vector<MD3Surface> surfaces;
};

// False, with the reason in `why` and `model` left empty, when the bytes
// are no MD3 file of this version or anything the header or a surface
// names lies outside them: a negative count, an offset out of the file, a
// record cut off, a triangle index out of the surface's vertices.
bool ReadMD3(const uint8_t* data, size_t size, MD3Model& model, std::string& why);

// The unit normal packed in the last int16 of a vertex: latitude in the
// high byte, longitude in the low one, each in steps of 2 pi / 255.
void UnpackMD3Normal(int16_t packed, float normal[3]);
