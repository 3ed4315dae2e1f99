/*
 * Builds a complete MD3 model in memory by appending fields to a string, low byte first whatever
 * the host's byte order. MD3FileBytes writes the surfaces into a separate body first, because
 * offsets inside a surface count from that surface's own start while the file header must state
 * where the whole body ends. The header and the frame records then go in front of it. PutInt32
 * overwrites a field of bytes that are already finished, and TestSquareSurface supplies a small
 * valid input.
 */
#include "tests/support/md3file.h"

#include <cstring>

namespace {

void Int32(std::string& out, int32_t v)
{
    // The bits are copied to an unsigned value so that the shifts are well defined for negative
    // numbers too.
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
void Int16(std::string& out, int32_t v)
{
    // Wraps modulo 65536, so -1 is stored as ff ff; signed coordinates and the unsigned packed
    // normal can share this path.
    const uint16_t u = static_cast<uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
}
void Float(std::string& out, float f)
{
    int32_t v;
    std::memcpy(&v, &f, sizeof v);
    Int32(out, v);
}
void Name(std::string& out, const std::string& name, size_t field)
{
    // Cutting at field - 1 leaves room for a closing zero: a 64-byte field holds at most 63
    // characters.
    std::string padded = name.substr(0, field - 1);
    padded.resize(field, '\0');
    out += padded;
}

}  // namespace

void PutInt32(std::string& bytes, size_t offset, int32_t value)
{
    std::string four;
    Int32(four, value);
    // Four whole bytes must exist at the offset; nearer the end, replace would lengthen the
    // string.
    bytes.replace(offset, 4, four);
}

std::string MD3FileBytes(const std::vector<TestMD3Surface>& surfaces)
{
    // Surface 0 sets the frame count for the file and for every surface header, so all surfaces
    // need equally many frames, and each frame as many vertices as its surface's frame 0.
    const int32_t frames = surfaces.empty() ? 1 : static_cast<int32_t>(surfaces[0].frames.size());
    std::string body;
    for (const TestMD3Surface& surface : surfaces) {
        const int32_t verts = surface.frames.empty() ? 0 : static_cast<int32_t>(surface.frames[0].size());
        const int32_t triangles = static_cast<int32_t>(surface.indexes.size() / 3);
        // 108 is the surface header: 4 + 64 bytes and ten int32s. For the square (4 vertices, 2
        // triangles, 1 frame) the offsets are 108, 176, 200, 232 and an end of 264.
        const int32_t ofsShaders = 108;
        const int32_t ofsTriangles = ofsShaders + 68;
        const int32_t ofsSt = ofsTriangles + 12 * triangles;
        const int32_t ofsXyz = ofsSt + 8 * verts;
        const int32_t ofsEnd = ofsXyz + 8 * verts * frames;
        std::string s = "IDP3";
        Name(s, surface.name, 64);
        Int32(s, 0);
        Int32(s, frames);
        Int32(s, 1);
        Int32(s, verts);
        Int32(s, triangles);
        Int32(s, ofsTriangles);
        Int32(s, ofsShaders);
        Int32(s, ofsSt);
        Int32(s, ofsXyz);
        Int32(s, ofsEnd);
        Name(s, surface.shader, 64);
        Int32(s, 0);
        for (int32_t i : surface.indexes)
            Int32(s, i);
        for (int32_t v = 0; v < verts; ++v) {
            Float(s, surface.frames[0][static_cast<size_t>(v)].s);
            Float(s, surface.frames[0][static_cast<size_t>(v)].t);
        }
        for (const std::vector<TestMD3Vertex>& frame : surface.frames)
            for (const TestMD3Vertex& vertex : frame) {
                Int16(s, vertex.x);
                Int16(s, vertex.y);
                Int16(s, vertex.z);
                Int16(s, vertex.normal);
            }
        body += s;
    }
    std::string file = "IDP3";
    Int32(file, 15);
    Name(file, "models/test/model.md3", 64);
    Int32(file, 0);
    Int32(file, frames);
    Int32(file, 0);
    Int32(file, static_cast<int32_t>(surfaces.size()));
    Int32(file, 0);
    const int32_t ofsFrames = 108;
    const int32_t ofsSurfaces = ofsFrames + 56 * frames;
    Int32(file, ofsFrames);
    // With no tags, the tag offset and the surface offset are the same place.
    Int32(file, ofsSurfaces);
    Int32(file, ofsSurfaces);
    Int32(file, ofsSurfaces + static_cast<int32_t>(body.size()));
    for (int32_t f = 0; f < frames; ++f) {
        for (int i = 0; i < 10; ++i)
            Float(file, 0.0f);
        Name(file, "frame", 16);
    }
    return file + body;
}

TestMD3Surface TestSquareSurface()
{
    TestMD3Surface surface;
    surface.name = "square";
    // Latitude 0: the normal is +Z whatever the longitude.
    const uint16_t up = 0;
    // 64 stored units make one model unit, so this square has side 1; both triangles share the
    // diagonal from vertex 0 to vertex 2.
    surface.frames = {{{0, 0, 0, up, 0.0f, 0.0f}, {64, 0, 0, up, 1.0f, 0.0f}, {64, 64, 0, up, 1.0f, 1.0f},
                       {0, 64, 0, up, 0.0f, 1.0f}}};
    surface.indexes = {0, 1, 2, 0, 2, 3};
    return surface;
}
