// Hand-made and generated inputs of the visibility compiler: portal files
// built record by record, minimal BSP files that carry only a header and
// a leaf lump, and a grid of cells joined by open faces and doorways.
// Shared by the pelmist tests and the pelmist benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bspfile.h"
#include "common/portalfile.h"

typedef std::array<float, 3> PrtPoint;

struct PrtRecord {
    int32_t first = 0;
    int32_t second = 0;
    std::vector<PrtPoint> points;
};

template <typename T>
inline void AppendBytes(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The file of `records`; `announced` >= 0 puts another count in the header.
inline std::string MakePortalFile(const std::vector<PrtRecord>& records, int32_t announced = -1)
{
    std::string out;
    PortalFileHeader header;
    std::memcpy(header.magic, "BPRT", 4);
    header.version = 0;
    header.count = announced >= 0 ? announced : static_cast<int32_t>(records.size());
    AppendBytes(out, header);
    for (const PrtRecord& r : records) {
        PortalFileRecord record{r.first, r.second, static_cast<int32_t>(r.points.size())};
        AppendBytes(out, record);
        for (const PrtPoint& p : r.points)
            for (float f : p)
                AppendBytes(out, f);
    }
    return out;
}

// A BSP file that holds a header, `leafCount` zero leaf records and
// `padding` further bytes. The VISIBILITY entry is {visOffset, visLength},
// visOffset < 0 meaning the end of the file.
inline std::string MakeBspFile(int32_t leafCount, int32_t visLength = 0, int32_t visOffset = -1, int32_t padding = 0,
                               int32_t version = BSP_VERSION)
{
    BSPHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.magic, "IBSP", 4);
    header.version = version;
    const int32_t leafBytes = leafCount * static_cast<int32_t>(sizeof(BSPLeaf));
    const int32_t end = BSP_HEADER_SIZE + leafBytes + padding;
    for (int32_t i = 0; i < BSP_LUMP_COUNT; ++i)
        header.lumps[i] = BSPLumpEntry{i <= LUMP_LEAFS ? BSP_HEADER_SIZE : end, 0};
    header.lumps[LUMP_LEAFS] = BSPLumpEntry{BSP_HEADER_SIZE, leafBytes};
    header.lumps[LUMP_VISIBILITY] = BSPLumpEntry{visOffset < 0 ? end : visOffset, visLength};
    std::string out;
    AppendBytes(out, header);
    out.append(static_cast<size_t>(leafBytes + padding), '\0');
    return out;
}

// The normal the reader takes from a record: (p2 - p0) x (p1 - p0).
inline PrtPoint ReaderNormal(const std::vector<PrtPoint>& p)
{
    float a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = p[2][i] - p[0][i];
        b[i] = p[1][i] - p[0][i];
    }
    return PrtPoint{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A regular polygon of `sides` corners (4 gives the axis-aligned rectangle
// [u0, u1] x [v0, v1]) in the plane coordinate[axis] == at, ordered so that
// the reader's normal points along +axis when `towardsPlus`, else along
// -axis. The two in-plane axes are (axis + 1) % 3 and (axis + 2) % 3.
inline PrtRecord AxisPolygon(int32_t first, int32_t second, int axis, float at, float u0, float v0, float u1,
                             float v1, bool towardsPlus = true, int sides = 4)
{
    PrtRecord r;
    r.first = first;
    r.second = second;
    const int bu = (axis + 1) % 3;
    const int bv = (axis + 2) % 3;
    auto corner = [&](float u, float v) {
        PrtPoint p;
        p[axis] = at;
        p[bu] = u;
        p[bv] = v;
        return p;
    };
    if (sides == 4) {
        r.points = {corner(u0, v0), corner(u1, v0), corner(u1, v1), corner(u0, v1)};
    } else {
        const float cu = (u0 + u1) * 0.5f, cv = (v0 + v1) * 0.5f;
        const float ru = (u1 - u0) * 0.5f, rv = (v1 - v0) * 0.5f;
        for (int i = 0; i < sides; ++i) {
            double t = 2.0 * 3.14159265358979 * i / sides;
            r.points.push_back(corner(cu + ru * static_cast<float>(std::cos(t)), cv + rv * static_cast<float>(std::sin(t))));
        }
    }
    const bool plus = ReaderNormal(r.points)[axis] > 0;
    if (plus != towardsPlus)
        std::reverse(r.points.begin(), r.points.end());
    return r;
}

// Deterministic generator (64-bit LCG) so that fixtures are the same on
// every machine.
struct FixtureRandom {
    uint64_t state;
    explicit FixtureRandom(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    // Uniform in [0, 1).
    double Unit() { return Next() / 2147483648.0; }
};

struct CellGridOptions {
    int nx = 4, ny = 4, nz = 1;
    float cell = 64.0f;
    double openChance = 0.7;     // a face between two cells holds a portal
    double doorwayChance = 0.5;  // an open face is a smaller doorway, not the whole face
    double roundChance = 0.1;    // a doorway is an octagon rather than a rectangle
    int unusedClusters = 0;      // cluster numbers above the cells that no portal names
    uint64_t seed = 1;
};

// Cells of a box grid, one cluster each, joined through some of their
// shared faces. Each portal's first cluster is picked at random, its point
// order then follows the contract (normal into the second cluster).
inline std::vector<PrtRecord> GenerateCellGrid(const CellGridOptions& o, int32_t& clusterCount)
{
    FixtureRandom rnd(o.seed);
    std::vector<PrtRecord> records;
    auto id = [&](int x, int y, int z) { return x + o.nx * (y + o.ny * z); };
    for (int z = 0; z < o.nz; ++z)
        for (int y = 0; y < o.ny; ++y)
            for (int x = 0; x < o.nx; ++x)
                for (int axis = 0; axis < 3; ++axis) {
                    int c[3] = {x, y, z};
                    int n[3] = {o.nx, o.ny, o.nz};
                    if (c[axis] + 1 >= n[axis] || rnd.Unit() >= o.openChance)
                        continue;
                    int lower = id(x, y, z);
                    c[axis] += 1;
                    int upper = id(c[0], c[1], c[2]);
                    const float at = static_cast<float>(c[axis]) * o.cell;
                    const int bu = (axis + 1) % 3, bv = (axis + 2) % 3;
                    float u0 = static_cast<float>(c[bu]) * o.cell, v0 = static_cast<float>(c[bv]) * o.cell;
                    float u1 = u0 + o.cell, v1 = v0 + o.cell;
                    int sides = 4;
                    if (rnd.Unit() < o.doorwayChance) {
                        const float s = o.cell;
                        float du0 = std::floor(static_cast<float>(rnd.Unit()) * 0.4f * s);
                        float du1 = std::floor(static_cast<float>(rnd.Unit()) * 0.4f * s);
                        float dv0 = std::floor(static_cast<float>(rnd.Unit()) * 0.4f * s);
                        float dv1 = std::floor(static_cast<float>(rnd.Unit()) * 0.4f * s);
                        u0 += du0, u1 -= du1, v0 += dv0, v1 -= dv1;
                        if (rnd.Unit() < o.roundChance)
                            sides = 8;
                    }
                    const bool lowerFirst = rnd.Unit() < 0.5;
                    records.push_back(AxisPolygon(lowerFirst ? lower : upper, lowerFirst ? upper : lower, axis, at, u0,
                                                  v0, u1, v1, lowerFirst, sides));
                }
    clusterCount = o.nx * o.ny * o.nz + o.unusedClusters;
    return records;
}
