// Model files made in a test, in the game's MD3 layout, small enough to
// reason about vertex by vertex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestMD3Vertex {
    // In units of 1/64, as the file stores them.
    int16_t x = 0, y = 0, z = 0;
    // Latitude (high byte) and longitude (low byte) of the normal.
    uint16_t normal = 0;
    float s = 0.0f, t = 0.0f;
};

struct TestMD3Surface {
    std::string name = "surface";
    std::string shader = "models/test/skin.tga";
    // numVerts per frame, frame 0 first.
    std::vector<std::vector<TestMD3Vertex>> frames;
    std::vector<int32_t> indexes;  // three per triangle
};

// The whole file: header, one frame record per frame, no tags, the
// surfaces one after another, each with its shader, triangles, texture
// coordinates (of frame 0's vertices) and vertices.
std::string MD3FileBytes(const std::vector<TestMD3Surface>& surfaces);

// Two triangles of one shader over the unit square (0 0 0)-(1 1 0) in
// model units, normals up, texture coordinates the square's corners.
TestMD3Surface TestSquareSurface();

// Byte offsets into MD3FileBytes of one surface, for tests that damage a
// file: the first surface starts at kTestMD3FirstSurface; its triangles
// follow its header and one shader.
constexpr size_t kTestMD3FirstSurface = 108 + 56;
constexpr size_t kTestMD3SurfaceTriangles = 108 + 68;

// Puts a little-endian int32 at `offset` of `bytes`.
void PutInt32(std::string& bytes, size_t offset, int32_t value);
