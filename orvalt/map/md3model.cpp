/*
 * Decodes a model held in memory in one forward pass: the header is checked first, then the
 * surfaces, each of which tells by its own end offset where the next one starts. ReadMD3 drives
 * the pass and ReadSurface handles one surface. Counts and offsets are tested before they are
 * followed, because the loops that copy records index raw memory without further tests. The first
 * failure stores its reason and ends the read. UnpackMD3Normal stands apart: normals stay packed
 * in the records until a caller wants one as floats.
 */
#include "orvalt/map/md3model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Record sizes as they lie in the file, not sizes of the C++ structs. Being 64-bit, they also make
// products such as kShaderBytes * i 64-bit.
constexpr int64_t kHeaderBytes = 108;
constexpr int64_t kSurfaceHeaderBytes = 108;
constexpr int64_t kFrameBytes = 56;
constexpr int64_t kTagBytes = 112;
constexpr int64_t kShaderBytes = 68;
constexpr int64_t kTriangleBytes = 12;
constexpr int64_t kTexCoordBytes = 8;
constexpr int64_t kXyzNormalBytes = 8;
constexpr int64_t kNameBytes = 64;

// The file is little-endian whatever the host; bytes are assembled by hand
// so that no read depends on alignment either.
uint32_t U32At(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a byte of 128 or more
    // would overflow when moved up 24 bits.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
int32_t I32At(const uint8_t* p)
{
    // Copying the bits keeps the sign: the bytes ff ff ff ff give -1, which the count and offset
    // checks can then reject.
    const uint32_t u = U32At(p);
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
int16_t I16At(const uint8_t* p)
{
    const uint16_t u = static_cast<uint16_t>(p[0] | p[1] << 8);
    int16_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
float F32At(const uint8_t* p)
{
    const uint32_t u = U32At(p);
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
std::string NameAt(const uint8_t* p)
{
    // A name may fill its field without a zero byte, so the search is limited to the field and the
    // whole of it is then the name.
    const void* zero = std::memchr(p, 0, kNameBytes);
    const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : kNameBytes;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// Whether `count` records of `unit` bytes starting `offset` bytes into a
// block of `available` bytes lie wholly inside it. Counts and offsets come
// from the file, so the sums are taken in 64 bits where nothing read can
// overflow them.
bool Fits(int64_t offset, int64_t count, int64_t unit, int64_t available)
{
    // Has to come first: it leaves available - offset at zero or more for the division.
    if (offset < 0 || count < 0 || offset > available)
        return false;
    // With 200 bytes available, offset 100 and 12-byte records, 100 / 12 gives 8: eight records
    // fit, a ninth would end at byte 208.
    return count <= (available - offset) / unit;
}

bool Fail(std::string& why, const std::string& reason)
{
    why = reason;
    return false;
}

// `s` is the start of the surface and `available` the bytes from there to the end of the file; the
// offsets read here count from `s`. On failure `out` may be partly filled, and the caller drops
// it. `length` is set on success only.
bool ReadSurface(const uint8_t* s, int64_t available, int32_t index, int32_t modelFrames, MD3Surface& out,
                 int64_t& length, std::string& why)
{
    const std::string which = "surface " + std::to_string(index);
    if (available < kSurfaceHeaderBytes)
        return Fail(why, which + " is cut off");
    if (std::memcmp(s, "IDP3", 4) != 0)
        return Fail(why, which + " does not start with IDP3");
    out.name = NameAt(s + 4);
    out.numFrames = I32At(s + 72);
    const int32_t numShaders = I32At(s + 76);
    out.numVerts = I32At(s + 80);
    const int32_t numTriangles = I32At(s + 84);
    const int32_t ofsTriangles = I32At(s + 88);
    const int32_t ofsShaders = I32At(s + 92);
    const int32_t ofsSt = I32At(s + 96);
    const int32_t ofsXyzNormals = I32At(s + 100);
    const int32_t ofsEnd = I32At(s + 104);
    if (out.numFrames != modelFrames)
        return Fail(why, which + " has " + std::to_string(out.numFrames) + " frames, the model " +
                             std::to_string(modelFrames));
    if (numShaders < 0 || out.numVerts < 0 || numTriangles < 0)
        return Fail(why, which + " has a negative count");
    // The lower bound makes each surface move the caller on by at least 108 bytes.
    if (ofsEnd < kSurfaceHeaderBytes || ofsEnd > available)
        return Fail(why, which + " ends outside the file");
    if (!Fits(ofsShaders, numShaders, kShaderBytes, available))
        return Fail(why, which + ": its shaders lie outside the file");
    if (!Fits(ofsTriangles, numTriangles, kTriangleBytes, available))
        return Fail(why, which + ": its triangles lie outside the file");
    if (!Fits(ofsSt, out.numVerts, kTexCoordBytes, available))
        return Fail(why, which + ": its texture coordinates lie outside the file");
    const int64_t frameVerts = static_cast<int64_t>(out.numVerts) * out.numFrames;
    if (!Fits(ofsXyzNormals, frameVerts, kXyzNormalBytes, available))
        return Fail(why, which + ": its vertices lie outside the file");

    for (int32_t i = 0; i < numShaders; ++i)
        out.shaders.push_back(NameAt(s + ofsShaders + kShaderBytes * i));
    // The arrays are sized only after Fits has accepted their counts, so a wild count cannot ask
    // for memory out of proportion to the file.
    out.indexes.resize(static_cast<size_t>(numTriangles) * 3);
    for (size_t i = 0; i < out.indexes.size(); ++i) {
        const int32_t v = I32At(s + ofsTriangles + 4 * static_cast<int64_t>(i));
        // Users of the record index the vertex arrays with these values directly.
        if (v < 0 || v >= out.numVerts)
            return Fail(why, which + " triangle " + std::to_string(i / 3) + " names vertex " + std::to_string(v) +
                                 " of " + std::to_string(out.numVerts));
        out.indexes[i] = v;
    }
    out.texCoords.resize(static_cast<size_t>(out.numVerts) * 2);
    for (size_t i = 0; i < out.texCoords.size(); ++i) {
        const float c = F32At(s + ofsSt + 4 * static_cast<int64_t>(i));
        if (!std::isfinite(c))
            return Fail(why, which + " vertex " + std::to_string(i / 2) + " has a texture coordinate that is no number");
        out.texCoords[i] = c;
    }
    out.xyzNormals.resize(static_cast<size_t>(frameVerts) * 4);
    for (size_t i = 0; i < out.xyzNormals.size(); ++i)
        out.xyzNormals[i] = I16At(s + ofsXyzNormals + 2 * static_cast<int64_t>(i));
    length = ofsEnd;
    return true;
}

}  // namespace

bool ReadMD3(const uint8_t* data, size_t size, MD3Model& model, std::string& why)
{
    model = MD3Model();
    why.clear();
    // Past 2 GiB no offset of the format can reach the end.
    const int64_t fileBytes = size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(size);
    if (fileBytes < kHeaderBytes)
        return Fail(why, "shorter than its header");
    if (std::memcmp(data, "IDP3", 4) != 0)
        return Fail(why, "does not start with IDP3");
    const int32_t version = I32At(data + 4);
    if (version != MD3_VERSION)
        return Fail(why, "version " + std::to_string(version) + ", not " + std::to_string(MD3_VERSION));
    // Filled here and moved to `model` at the very end, so a failure in a late surface leaves the
    // caller's model empty, not half read.
    MD3Model read;
    read.name = NameAt(data + 8);
    read.numFrames = I32At(data + 76);
    const int32_t numTags = I32At(data + 80);
    const int32_t numSurfaces = I32At(data + 84);
    const int32_t ofsFrames = I32At(data + 92);
    const int32_t ofsTags = I32At(data + 96);
    const int32_t ofsSurfaces = I32At(data + 100);
    const int32_t ofsEnd = I32At(data + 104);
    if (read.numFrames < 1)
        return Fail(why, "no frame");
    if (numTags < 0 || numSurfaces < 0)
        return Fail(why, "a negative count");
    if (ofsEnd < kHeaderBytes || ofsEnd > fileBytes)
        return Fail(why, "ends outside the file");
    if (!Fits(ofsFrames, read.numFrames, kFrameBytes, fileBytes))
        return Fail(why, "its frames lie outside the file");
    // Tags are repeated for every frame, hence the 64-bit product. Their extent is checked, but
    // their contents are not kept.
    if (!Fits(ofsTags, static_cast<int64_t>(numTags) * read.numFrames, kTagBytes, fileBytes))
        return Fail(why, "its tags lie outside the file");
    if (ofsSurfaces < 0 || ofsSurfaces > fileBytes)
        return Fail(why, "its surfaces lie outside the file");

    int64_t at = ofsSurfaces;
    // Every surface takes at least its header of the file.
    read.surfaces.reserve(static_cast<size_t>(std::min<int64_t>(numSurfaces, fileBytes / kSurfaceHeaderBytes)));
    for (int32_t i = 0; i < numSurfaces; ++i) {
        MD3Surface surface;
        int64_t length = 0;
        // `at` stays within the file because ReadSurface accepts no length above the bytes it was
        // given.
        if (!ReadSurface(data + at, fileBytes - at, i, read.numFrames, surface, length, why))
            return false;
        read.surfaces.push_back(std::move(surface));
        at += length;
    }
    model = std::move(read);
    return true;
}

void UnpackMD3Normal(int16_t packed, float normal[3])
{
    // Unsigned, so that the shift below brings in no sign bits. A packed 0 gives (0, 0, 1); 0x4000
    // has latitude 64 steps, about 1.577 radians, and gives nearly (1, 0, -0.006).
    const uint16_t bits = static_cast<uint16_t>(packed);
    const double step = 2.0 * M_PI / 255.0;
    const double lat = static_cast<double>((bits >> 8) & 0xff) * step;
    const double lng = static_cast<double>(bits & 0xff) * step;
    normal[0] = static_cast<float>(std::cos(lng) * std::sin(lat));
    normal[1] = static_cast<float>(std::sin(lng) * std::sin(lat));
    normal[2] = static_cast<float>(std::cos(lat));
}
