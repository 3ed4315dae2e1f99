// Sight lines: a check of a compiled map's visibility lump that shares no
// code with either compiler. Points are sampled in the world model's
// reached leafs; a segment between two of them that no world brush (grown
// by half a unit) touches is a clear line of sight, and the lump must mark
// the two clusters as seeing each other. Reports how many clear segments
// it did not mark, and how many of those cross an opaque leaf of the tree
// (a fault of the map compiler's leafs rather than of the visibility).
//
//   bench_sightlines FILE.bsp [PAIRS]
//
// The sampling is seeded, so a run repeats itself on the same file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bspreader.h"

namespace {

constexpr double kGrowth = 0.5;  // brushes grown by this much: a touch counts as blocked

struct Box {
    double lo[3], hi[3];
};

struct Sample {
    double p[3];
    int32_t cluster;
};

double Distance(const BSPPlane& plane, const double* p)
{
    return plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] - plane.dist;
}

double Det3(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The brush's corners are where three of its planes meet inside all the
// others; their box bounds the brush. False for a brush without corners.
bool BrushBox(const BSPFileData& bsp, const BSPBrush& brush, Box& box)
{
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = 1e30;
        box.hi[k] = -1e30;
    }
    const int32_t n = brush.numSides;
    auto plane = [&](int32_t i) -> const BSPPlane& {
        return bsp.planes[static_cast<size_t>(bsp.brushSides[static_cast<size_t>(brush.firstSide + i)].planeIndex)];
    };
    bool any = false;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            for (int32_t k = j + 1; k < n; ++k) {
                const BSPPlane* p[3] = {&plane(i), &plane(j), &plane(k)};
                double m[3][3], r[3];
                for (int row = 0; row < 3; ++row) {
                    for (int col = 0; col < 3; ++col)
                        m[row][col] = p[row]->normal[col];
                    r[row] = p[row]->dist;
                }
                const double det = Det3(m);
                if (std::abs(det) < 1e-9)
                    continue;
                double corner[3];
                for (int col = 0; col < 3; ++col) {
                    double mc[3][3];
                    for (int row = 0; row < 3; ++row)
                        for (int c = 0; c < 3; ++c)
                            mc[row][c] = c == col ? r[row] : m[row][c];
                    corner[col] = Det3(mc) / det;
                }
                bool inside = true;
                for (int32_t s = 0; s < n && inside; ++s)
                    inside = Distance(plane(s), corner) <= 0.01;
                if (!inside)
                    continue;
                any = true;
                for (int c = 0; c < 3; ++c) {
                    box.lo[c] = std::min(box.lo[c], corner[c]);
                    box.hi[c] = std::max(box.hi[c], corner[c]);
                }
            }
    return any;
}

// True when the segment a-b touches the brush grown by kGrowth.
bool Touches(const BSPFileData& bsp, const BSPBrush& brush, const double* a, const double* b)
{
    double t0 = 0, t1 = 1;
    for (int32_t s = 0; s < brush.numSides; ++s) {
        const BSPPlane& plane =
            bsp.planes[static_cast<size_t>(bsp.brushSides[static_cast<size_t>(brush.firstSide + s)].planeIndex)];
        const double da = Distance(plane, a) - kGrowth, db = Distance(plane, b) - kGrowth;
        if (da > 0 && db > 0)
            return false;
        if (da > 0)
            t0 = std::max(t0, da / (da - db));
        else if (db > 0)
            t1 = std::min(t1, da / (da - db));
        if (t0 > t1)
            return false;
    }
    return true;
}

struct World {
    const BSPFileData* bsp = nullptr;
    std::vector<int32_t> brushes;  // world model brushes with a box
    std::vector<Box> boxes;

    bool Blocked(const double* a, const double* b) const
    {
        for (size_t i = 0; i < brushes.size(); ++i) {
            const Box& box = boxes[i];
            bool apart = false;
            for (int k = 0; k < 3 && !apart; ++k)
                apart = std::min(a[k], b[k]) - kGrowth > box.hi[k] || std::max(a[k], b[k]) + kGrowth < box.lo[k];
            if (!apart && Touches(*bsp, bsp->brushes[static_cast<size_t>(brushes[i])], a, b))
                return true;
        }
        return false;
    }
};

int32_t LeafAt(const BSPFileData& bsp, const double* p)
{
    int32_t n = 0;
    while (n >= 0) {
        const BSPNode& node = bsp.nodes[static_cast<size_t>(n)];
        n = node.children[Distance(bsp.planes[static_cast<size_t>(node.planeIndex)], p) >= 0 ? 0 : 1];
    }
    return -n - 1;
}

// True when the segment passes through a leaf of cluster -1.
bool CrossesOpaque(const BSPFileData& bsp, int32_t n, const double* a, const double* b)
{
    if (n < 0)
        return bsp.leafs[static_cast<size_t>(-n - 1)].cluster < 0;
    const BSPNode& node = bsp.nodes[static_cast<size_t>(n)];
    const BSPPlane& plane = bsp.planes[static_cast<size_t>(node.planeIndex)];
    const double da = Distance(plane, a), db = Distance(plane, b);
    if (da >= 0 && db >= 0)
        return CrossesOpaque(bsp, node.children[0], a, b);
    if (da < 0 && db < 0)
        return CrossesOpaque(bsp, node.children[1], a, b);
    double m[3];
    const double t = da / (da - db);
    for (int k = 0; k < 3; ++k)
        m[k] = a[k] + t * (b[k] - a[k]);
    return CrossesOpaque(bsp, node.children[0], da >= 0 ? a : m, da >= 0 ? m : b) ||
           CrossesOpaque(bsp, node.children[1], da >= 0 ? m : a, da >= 0 ? b : m);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE.bsp [PAIRS]\n", argv[0]);
        return 2;
    }
    const long pairs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
    BSPFileData bsp;
    std::string error;
    if (!ReadBSPFile(argv[1], bsp, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> problems = CheckIndices(bsp);
    if (!problems.empty() || bsp.models.empty() || bsp.nodes.empty() || pairs <= 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], problems.empty() ? "no tree to check" : problems[0].c_str());
        return 1;
    }
    int32_t clusters = 0, rowBytes = 0;
    if (bsp.visibility.size() >= 8) {
        std::copy_n(bsp.visibility.data(), 4, reinterpret_cast<char*>(&clusters));
        std::copy_n(bsp.visibility.data() + 4, 4, reinterpret_cast<char*>(&rowBytes));
    }
    if (bsp.visibility.size() < 8 || clusters < 0 || rowBytes < (static_cast<int64_t>(clusters) + 7) / 8 ||
        bsp.visibility.size() - 8 < static_cast<uint64_t>(clusters) * static_cast<uint64_t>(rowBytes)) {
        std::fprintf(stderr, "%s: the visibility lump does not hold its rows\n", argv[1]);
        return 1;
    }
    auto sees = [&](int32_t a, int32_t b) {
        if (a >= clusters || b >= clusters)
            return false;
        const unsigned char byte = static_cast<unsigned char>(
            bsp.visibility[8 + static_cast<size_t>(a) * static_cast<size_t>(rowBytes) + static_cast<size_t>(b / 8)]);
        return ((byte >> (b % 8)) & 1) != 0;
    };

    const BSPModel& model = bsp.models[0];
    World world;
    world.bsp = &bsp;
    for (int32_t i = model.firstBrush; i < model.firstBrush + model.numBrushes; ++i) {
        Box box;
        if (BrushBox(bsp, bsp.brushes[static_cast<size_t>(i)], box)) {
            world.brushes.push_back(i);
            world.boxes.push_back(box);
        }
    }

    std::mt19937 random(12345);
    std::uniform_real_distribution<double> along[3] = {
        std::uniform_real_distribution<double>(model.mins[0], model.maxs[0]),
        std::uniform_real_distribution<double>(model.mins[1], model.maxs[1]),
        std::uniform_real_distribution<double>(model.mins[2], model.maxs[2])};
    std::vector<Sample> samples;
    for (int tries = 0; tries < 2000000 && samples.size() < 20000; ++tries) {
        Sample s;
        for (int k = 0; k < 3; ++k)
            s.p[k] = along[k](random);
        s.cluster = bsp.leafs[static_cast<size_t>(LeafAt(bsp, s.p))].cluster;
        if (s.cluster >= 0 && !world.Blocked(s.p, s.p))
            samples.push_back(s);
    }
    if (samples.empty()) {
        std::fprintf(stderr, "%s: no point of a reached leaf found\n", argv[1]);
        return 1;
    }
    std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
    long clear = 0, missed = 0, throughOpaque = 0;
    for (long i = 0; i < pairs; ++i) {
        const Sample& a = samples[pick(random)];
        const Sample& b = samples[pick(random)];
        if (world.Blocked(a.p, b.p))
            continue;
        ++clear;
        if (sees(a.cluster, b.cluster))
            continue;
        if (++missed <= 5)
            std::printf("not marked: (%.1f %.1f %.1f) cluster %d -> (%.1f %.1f %.1f) cluster %d\n", a.p[0], a.p[1],
                        a.p[2], a.cluster, b.p[0], b.p[1], b.p[2], b.cluster);
        throughOpaque += CrossesOpaque(bsp, 0, a.p, b.p);
    }
    std::printf("%s: %zu brushes, %zu points, %ld pairs, %ld clear, %ld not marked visible (%ld through an opaque "
                "leaf)\n",
                argv[1], world.brushes.size(), samples.size(), pairs, clear, missed, throughOpaque);
    return 0;
}
