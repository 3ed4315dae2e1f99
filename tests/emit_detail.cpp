// Detail brushes in the compiled map: they neither split the world nor
// seal it, so they make no leaf, portal or cluster of their own; their
// faces are drawn where open space sees them, less what other opaque
// brushes cover; their brushes are written for the engine to collide with.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emit_boxmap.h"
#include "emit_compiledmap.h"

namespace {

constexpr unsigned kDetail = 0x8000000;
constexpr unsigned kStructural = 0x10000000;

std::string TextureName(const BSPFileData& bsp, int32_t index) { return bsp.textures.at(index).name; }

bool Closed(const Compiled& c) { return c.run.output.find("Map is not closed...") == std::string::npos; }

// The drawn area of `texture` facing along +axis (sign 1) or -axis (-1)
// in the plane where that coordinate is `at`.
double DrawnArea(const BSPFileData& bsp, const std::string& texture, int axis, int sign, float at)
{
    double area = 0.0;
    for (const BSPSurface& surface : bsp.surfaces) {
        if (TextureName(bsp, surface.textureIndex) != texture || surface.normal[axis] * sign < 0.99f)
            continue;
        if (bsp.vertices.at(surface.firstVertex).position[axis] != at)
            continue;
        for (int32_t i = 0; i + 2 < surface.numIndexes; i += 3) {
            const float* p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = bsp.vertices.at(surface.firstVertex + bsp.indexes.at(surface.firstIndex + i + k)).position;
            const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            area += 0.5 * std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
        }
    }
    return area;
}

// BRUSHES indices whose contents hold all of `contents`.
std::vector<int> BrushesWith(const BSPFileData& bsp, uint32_t contents)
{
    std::vector<int> found;
    for (size_t b = 0; b < bsp.brushes.size(); ++b)
        if ((static_cast<uint32_t>(bsp.textures.at(bsp.brushes[b].textureIndex).contentFlags) & contents) == contents)
            found.push_back(static_cast<int>(b));
    return found;
}

// The clusters of the leafs that list the brush.
std::set<int> ClustersListing(const BSPFileData& bsp, int brush)
{
    std::set<int> clusters;
    for (const BSPLeaf& leaf : bsp.leafs)
        for (int32_t i = 0; i < leaf.numLeafBrushes; ++i)
            if (bsp.leafBrushes.at(leaf.firstLeafBrush + i) == brush)
                clusters.insert(leaf.cluster);
    return clusters;
}

TEST(Detail, CrateOnTheFloorMakesNoLeafOrPortalButIsDrawnAndWritten)
{
    TempDir dir;
    BoxMap empty;
    empty.Room("base/wall");
    Compiled bare;
    CompileText(dir, "bare", empty.Finish(), bare);

    struct Case {
        const char* name;
        unsigned contents;
        bool splits;  // the crate takes part in the tree
    };
    const Case cases[] = {
        {"detail", kDetail, false},
        {"structural", 0, true},
        {"detail_marked_structural", kDetail | kStructural, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BoxMap room;
        room.Room("base/wall");
        room.Box(32, 160, 0, 96, 224, 64, "base/crate", "", k.contents);
        Compiled c;
        CompileText(dir, k.name, room.Finish(), c);
        EXPECT_TRUE(Closed(c)) << c.run.output;
        if (!k.splits) {
            // The tree is the bare room's: same portals, nodes and leafs.
            EXPECT_EQ(c.prtBytes, bare.prtBytes);
            EXPECT_EQ(c.bsp.nodes.size(), bare.bsp.nodes.size());
            EXPECT_EQ(c.bsp.leafs.size(), bare.bsp.leafs.size());
        } else {
            EXPECT_GT(c.prt.records.size(), bare.prt.records.size());
        }
        // Its four walls and its top are drawn whole; its bottom, on the
        // floor, not at all.
        const float low[2] = {32, 160}, high[2] = {96, 224};
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/crate", axis, -1, low[axis]), 64 * 64);
            EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/crate", axis, 1, high[axis]), 64 * 64);
        }
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/crate", 2, 1, 64), 64 * 64);
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/crate", 2, -1, 0), 0);
        // Written, solid, and listed by open leafs for the engine to
        // collide with.
        const std::vector<int> crates = BrushesWith(c.bsp, 1 | k.contents);
        ASSERT_EQ(crates.size(), k.contents & kDetail ? 1u : 7u);
        const int crate = k.contents & kDetail ? crates[0] : static_cast<int>(c.bsp.brushes.size()) - 1;
        const std::set<int> clusters = ClustersListing(c.bsp, crate);
        ASSERT_FALSE(clusters.empty());
        if (!k.splits) {
            EXPECT_EQ(*clusters.begin(), 0);
        }
    }
}

TEST(Detail, TouchingDetailBrushesDrawNothingOfTheAreaTheyShare)
{
    TempDir dir;
    struct Case {
        const char* name;
        double y0, y1, z1;  // the second crate's extent across the first's +x face
        double gap;         // between the two crates along x
        double firstFace;   // drawn area of the first crate's +x face
        double secondFace;  // drawn area of the second crate's -x face
    };
    const Case cases[] = {
        {"same_size", 160, 224, 64, 0, 0, 0},
        {"smaller_second", 176, 208, 32, 0, 64 * 64 - 32 * 32, 0},
        {"apart", 160, 224, 64, 8, 64 * 64, 64 * 64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BoxMap room;
        room.Room("base/wall");
        room.Box(32, 160, 0, 96, 224, 64, "base/first", "", kDetail);
        room.Box(96 + k.gap, k.y0, 0, 160, k.y1, k.z1, "base/second", "", kDetail);
        Compiled c;
        CompileText(dir, k.name, room.Finish(), c);
        EXPECT_TRUE(Closed(c)) << c.run.output;
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/first", 0, 1, 96), k.firstFace);
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/second", 0, -1, static_cast<float>(96 + k.gap)),
                         k.secondFace);
        // Faces not pressed against anything stay whole: the tops (flush
        // or not) and the outer ends.
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/first", 2, 1, 64), 64 * 64);
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/second", 2, 1, static_cast<float>(k.z1)), (64 - k.gap) * (k.y1 - k.y0));
        EXPECT_DOUBLE_EQ(DrawnArea(c.bsp, "textures/base/first", 0, -1, 32), 64 * 64);
        EXPECT_EQ(BrushesWith(c.bsp, 1 | kDetail).size(), 2u);
    }
}

TEST(Detail, DetailBrushesAreWrittenWhereverTheyLie)
{
    TempDir dir;
    BoxMap room;
    room.Room("base/wall");
    // All caulk: nothing of it is drawn. One inside another detail brush,
    // one buried in the floor.
    room.Box(32, 32, 0, 64, 64, 32, "common/caulk", "", kDetail);
    room.Box(160, 160, 0, 224, 224, 64, "base/crate", "", kDetail);
    room.Box(176, 176, 16, 208, 208, 48, "base/hidden", "", kDetail);
    room.Box(100, 100, -12, 120, 120, -4, "base/buried", "", kDetail);
    Compiled c;
    CompileText(dir, "written", room.Finish(), c);
    EXPECT_TRUE(Closed(c)) << c.run.output;
    for (const char* hidden : {"textures/common/caulk", "textures/base/hidden", "textures/base/buried"})
        for (const BSPSurface& surface : c.bsp.surfaces)
            EXPECT_NE(TextureName(c.bsp, surface.textureIndex), hidden);
    const std::vector<int> details = BrushesWith(c.bsp, kDetail);
    ASSERT_EQ(details.size(), 4u);
    for (int brush : details)
        EXPECT_FALSE(ClustersListing(c.bsp, brush).empty()) << brush;
}

// The points of a leak trail file, one "x y z" line each.
std::vector<std::vector<double>> TrailPoints(const std::string& text)
{
    std::vector<std::vector<double>> points;
    std::istringstream lines(text);
    double x, y, z;
    while (lines >> x >> y >> z)
        points.push_back({x, y, z});
    return points;
}

TEST(Detail, OnlyStructuralBrushesSealTheMap)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string texture;
        unsigned contents;
        bool closed;
    };
    const Case cases[] = {
        {"wall", "base/wall", 0, true},
        {"detail_wall", "base/wall", kDetail, false},
        {"detail_marked_structural", "base/wall", kDetail | kStructural, true},
        {"caulk_detail", "common/caulk", kDetail, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The hole in the +x wall (x 256..272, y and z 96..160), plugged.
        BoxMap room;
        room.Room("base/wall", true);
        room.Box(256, 96, 96, 272, 160, 160, k.texture, "", k.contents);
        Compiled c;
        CompileText(dir, k.name, room.Finish(), c);
        EXPECT_EQ(Closed(c), k.closed) << c.run.output;
        std::string trail;
        if (k.closed) {
            EXPECT_FALSE(ReadFile(dir.File(std::string(k.name) + ".lin"), trail));
            continue;
        }
        // The trail leaves the room through the plug.
        ASSERT_TRUE(ReadFile(dir.File(std::string(k.name) + ".lin"), trail)) << c.run.output;
        const std::vector<std::vector<double>> points = TrailPoints(trail);
        ASSERT_GE(points.size(), 2u);
        bool throughPlug = false;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const std::vector<double>& a = points[i];
            const std::vector<double>& b = points[i + 1];
            if ((a[0] - 264) * (b[0] - 264) > 0 || a[0] == b[0])
                continue;
            const double t = (264 - a[0]) / (b[0] - a[0]);
            const double y = a[1] + t * (b[1] - a[1]), z = a[2] + t * (b[2] - a[2]);
            throughPlug = throughPlug || (y >= 96 && y <= 160 && z >= 96 && z <= 160);
        }
        EXPECT_TRUE(throughPlug) << trail;
        // The plug is still written for the engine.
        EXPECT_EQ(BrushesWith(c.bsp, 1 | kDetail).size(), 1u);
    }
}

TEST(Detail, HintSidesSplitAndSkipSidesDoNot)
{
    TempDir dir;
    // A hint brush across the room: its -x side is the hint (x = 100), the
    // others skip, at coordinates nothing else uses.
    BoxMap room;
    room.Room("base/wall");
    room.text += "{\n"
                 "( 100 -16 0 ) ( 100 272 0 ) ( 100 -16 256 ) common/hint 0 0 0 1 1 0 0 0\n"
                 "( 101 -16 0 ) ( 101 -16 256 ) ( 101 272 0 ) common/skip 0 0 0 1 1 0 0 0\n"
                 "( 100 37 0 ) ( 100 37 256 ) ( 101 37 0 ) common/skip 0 0 0 1 1 0 0 0\n"
                 "( 100 219 0 ) ( 101 219 0 ) ( 100 219 256 ) common/skip 0 0 0 1 1 0 0 0\n"
                 "( 100 -16 3 ) ( 101 -16 3 ) ( 100 272 3 ) common/skip 0 0 0 1 1 0 0 0\n"
                 "( 100 -16 233 ) ( 100 272 233 ) ( 101 -16 233 ) common/skip 0 0 0 1 1 0 0 0\n"
                 "}\n";
    Compiled c;
    CompileText(dir, "hinted", room.Finish(), c);
    EXPECT_TRUE(Closed(c)) << c.run.output;
    std::set<std::pair<int, float>> splits;  // (axis, distance) of every node plane
    for (const BSPNode& node : c.bsp.nodes) {
        const BSPPlane& plane = c.bsp.planes.at(node.planeIndex);
        for (int axis = 0; axis < 3; ++axis)
            if (std::fabs(plane.normal[axis]) > 0.99f)
                splits.insert({axis, plane.normal[axis] > 0 ? plane.dist : -plane.dist});
    }
    EXPECT_EQ(splits.count({0, 100.0f}), 1u);
    for (const std::pair<int, float>& skip : {std::pair<int, float>{0, 101.0f}, {1, 37.0f}, {1, 219.0f}, {2, 3.0f},
                                             {2, 233.0f}})
        EXPECT_EQ(splits.count(skip), 0u) << skip.first << " " << skip.second;
    // The hint fills nothing: the leafs on both sides of it are open.
    int openLeafs = 0;
    for (const BSPLeaf& leaf : c.bsp.leafs)
        openLeafs += leaf.cluster >= 0;
    EXPECT_GE(openLeafs, 2);
    for (const BSPSurface& surface : c.bsp.surfaces) {
        EXPECT_NE(TextureName(c.bsp, surface.textureIndex), "textures/common/hint");
        EXPECT_NE(TextureName(c.bsp, surface.textureIndex), "textures/common/skip");
    }
}

}  // namespace
