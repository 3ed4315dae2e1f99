// Curved surfaces through the whole compiler, read back from the .bsp:
// the patch surface record and its control grid, the leafs that list it,
// the model it belongs to, and that patches leave every structural lump,
// the portal file and the console of the map around them unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emit_compiledmap.h"
#include "portals_maps.h"
#include "support/bspreader.h"
#include "support/testutil.h"

namespace {

struct GridPoint {
    float x, y, z, s, t;
};
typedef std::function<GridPoint(int g, int k)> PointAt;

std::string PatchText(int w, int h, const PointAt& at, const char* texture = "base/curve")
{
    std::string text = "{\npatchDef2\n{\n" + std::string(texture) + "\n( " + std::to_string(w) + " " +
                       std::to_string(h) + " 0 0 0 )\n(\n";
    char point[160];
    for (int g = 0; g < w; ++g) {
        text += "( ";
        for (int k = 0; k < h; ++k) {
            const GridPoint p = at(g, k);
            snprintf(point, sizeof point, "( %.9g %.9g %.9g %.9g %.9g ) ", p.x, p.y, p.z, p.s, p.t);
            text += point;
        }
        text += ")\n";
    }
    return text + ")\n}\n}\n";
}

// The sealed 256 x 256 x 128 room with a player start in it.
const std::string kRoom = SealedBox(0, 0, 0, 256, 256, 128);
const char* kStart = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"48 48 24\"\n}\n";

std::string RoomMap(const std::string& worldItems, const std::string& entities)
{
    return "{\n\"classname\" \"worldspawn\"\n" + kRoom + worldItems + "}\n" + kStart + entities;
}

// The same room without its +x wall: it leaks, so the first tree, made
// of every brush face, is the one written.
std::string OpenRoomMap(const std::string& worldItems)
{
    const float t = 16;
    const std::string walls = BoxBrush(-t, -t, -t, 256 + t, 256 + t, 0) + BoxBrush(-t, -t, 128, 256 + t, 256 + t, 128 + t) +
                              BoxBrush(-t, -t, 0, 0, 256 + t, 128) + BoxBrush(0, -t, 0, 256, 0, 128) +
                              BoxBrush(0, 256, 0, 256, 256 + t, 128);
    return "{\n\"classname\" \"worldspawn\"\n" + walls + worldItems + "}\n" + kStart;
}

std::vector<size_t> PatchSurfaces(const BSPFileData& bsp)
{
    std::vector<size_t> found;
    for (size_t s = 0; s < bsp.surfaces.size(); ++s)
        if (bsp.surfaces[s].surfaceType == 2)
            found.push_back(s);
    return found;
}

// Leafs whose LEAF_SURFACES range names `surface`, once per mention.
std::vector<size_t> LeafsListing(const BSPFileData& bsp, size_t surface)
{
    std::vector<size_t> leafs;
    for (size_t l = 0; l < bsp.leafs.size(); ++l) {
        const BSPLeaf& leaf = bsp.leafs[l];
        for (int32_t i = 0; i < leaf.numLeafSurfaces; ++i)
            if (bsp.leafSurfaces[static_cast<size_t>(leaf.firstLeafSurface + i)] == static_cast<int32_t>(surface))
                leafs.push_back(l);
    }
    return leafs;
}

int ModelHolding(const BSPFileData& bsp, size_t surface)
{
    for (size_t m = 0; m < bsp.models.size(); ++m) {
        const BSPModel& model = bsp.models[m];
        if (static_cast<int64_t>(surface) >= model.firstSurface &&
            static_cast<int64_t>(surface) < static_cast<int64_t>(model.firstSurface) + model.numSurfaces)
            return static_cast<int>(m);
    }
    return -1;
}

struct Box {
    float mins[3], maxs[3];
};

Box GridBox(int w, int h, const PointAt& at)
{
    Box box;
    for (int i = 0; i < 3; ++i) {
        box.mins[i] = INFINITY;
        box.maxs[i] = -INFINITY;
    }
    for (int g = 0; g < w; ++g)
        for (int k = 0; k < h; ++k) {
            const GridPoint p = at(g, k);
            const float v[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                box.mins[i] = std::min(box.mins[i], v[i]);
                box.maxs[i] = std::max(box.maxs[i], v[i]);
            }
        }
    return box;
}

// Leaf bounds are truncated toward zero: one unit of slack either way.
bool Overlaps(const BSPLeaf& leaf, const Box& box, float slack)
{
    for (int i = 0; i < 3; ++i)
        if (static_cast<float>(leaf.maxs[i]) + slack < box.mins[i] || static_cast<float>(leaf.mins[i]) - slack > box.maxs[i])
            return false;
    return true;
}

std::string TextureName(const BSPTexture& texture) { return std::string(texture.name, strnlen(texture.name, 64)); }

struct PatchFixture {
    const char* name;
    std::string map;
    int w, h;
    PointAt at;
    int model;             // the model the patch lands in
    const char* owner;     // classname of the entity that owns it
    const char* modelKey;  // that entity's "model" value, nullptr for none
    std::vector<Box> brushes = {};  // a submodel's brushes besides the patch
};

GridPoint Flat3x3(int g, int k) { return {64.0f + 64 * g, 64.0f + 64 * k, 64.0f + 8 * (g == 1), 0.5f * g, 0.5f * k}; }
GridPoint Arch5x3(int g, int k)
{
    static const float rise[5] = {0, 24, 36, 24, 0};
    return {32.0f + 48 * g, 48.0f + 32 * k, 40.0f + rise[g], 0.25f * g, 0.5f * k + 0.125f};
}
GridPoint Group3x3(int g, int k) { return {180.0f + 16 * g, 40.0f + 16 * k, 16.0f + 8 * (k % 2), 0.5f * g, 0.5f * k}; }
GridPoint Bobbing3x5(int g, int k) { return {48.0f + 8 * g, 200.0f, 24.0f + 8 * k + 4 * (g % 2), 0.5f * g, 0.25f * k}; }
// Reaches above and beside the door's brush, so the model's box must grow.
GridPoint Door3x3(int g, int k) { return {150.0f + 30 * g, 150.0f + 30 * k, 100.0f + 10 * (g % 2), 1.0f * g, 1.0f * k}; }

std::vector<PatchFixture> Fixtures()
{
    return {
        {"closed room with a 3x3 patch", RoomMap(PatchText(3, 3, Flat3x3), ""), 3, 3, Flat3x3, 0, "worldspawn",
         nullptr},
        {"5x3 arch", RoomMap(PatchText(5, 3, Arch5x3), ""), 5, 3, Arch5x3, 0, "worldspawn", nullptr},
        {"3x3 patch in a func_group",
         RoomMap("", "{\n\"classname\" \"func_group\"\n" + PatchText(3, 3, Group3x3) + "}\n"), 3, 3, Group3x3, 0,
         "func_group", nullptr},
        {"func_bobbing of one patch",
         RoomMap("", "{\n\"classname\" \"func_bobbing\"\n" + PatchText(3, 5, Bobbing3x5) + "}\n"), 3, 5, Bobbing3x5,
         1, "func_bobbing", "*1"},
        {"func_door with a brush and a patch",
         RoomMap("", "{\n\"classname\" \"func_door\"\n" + BoxBrush(160, 160, 0, 192, 192, 64, "base/door") +
                         PatchText(3, 3, Door3x3) + "}\n"),
         3, 3, Door3x3, 1, "func_door", "*1", {Box{{160, 160, 0}, {192, 192, 64}}}},
    };
}

TEST(PatchSurfaces, EachFixtureCarriesItsGridIntoTheRightLeafsAndModel)
{
    for (const PatchFixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        Compiled c;
        CompileText(dir, "patch", f.map, c);
        if (HasFatalFailure())
            return;
        const BSPFileData& bsp = c.bsp;
        EXPECT_NE(c.run.output.find("\n   1 patches from map.\n"), std::string::npos) << c.run.output;

        const std::vector<size_t> patches = PatchSurfaces(bsp);
        ASSERT_EQ(patches.size(), 1u);
        const size_t index = patches[0];
        const BSPSurface& s = bsp.surfaces[index];
        EXPECT_EQ(s.fogIndex, -1);
        EXPECT_EQ(s.numVertices, f.w * f.h);
        EXPECT_EQ(s.numIndexes, 0);
        EXPECT_EQ(s.lightmapIndex, 0);
        EXPECT_EQ(s.lightmapX | s.lightmapY | s.lightmapWidth | s.lightmapHeight, 0);
        EXPECT_EQ(s.patchWidth, f.w);
        EXPECT_EQ(s.patchHeight, f.h);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.lightmapOrigin[i], 0.0f);
            EXPECT_EQ(s.normal[i], 0.0f);
        }
        const Box box = GridBox(f.w, f.h, f.at);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.lightmapVecs[0][i], box.mins[i]) << "axis " << i;
            EXPECT_EQ(s.lightmapVecs[1][i], box.maxs[i]) << "axis " << i;
        }
        ASSERT_GE(s.textureIndex, 0);
        const BSPTexture& texture = bsp.textures[static_cast<size_t>(s.textureIndex)];
        EXPECT_EQ(TextureName(texture), "textures/base/curve");
        EXPECT_EQ(texture.surfaceFlags, 0);
        EXPECT_EQ(texture.contentFlags, 1);

        // Rows of W: the k-th point of the g-th group is vertex k * W + g.
        for (int k = 0; k < f.h; ++k) {
            for (int g = 0; g < f.w; ++g) {
                const BSPVertex& v = bsp.vertices[static_cast<size_t>(s.firstVertex + k * f.w + g)];
                const GridPoint p = f.at(g, k);
                EXPECT_EQ(v.position[0], p.x) << g << "," << k;
                EXPECT_EQ(v.position[1], p.y) << g << "," << k;
                EXPECT_EQ(v.position[2], p.z) << g << "," << k;
                EXPECT_EQ(v.texCoord[0], p.s) << g << "," << k;
                EXPECT_EQ(v.texCoord[1], p.t) << g << "," << k;
                EXPECT_EQ(v.lightmapCoord[0], 0.0f);
                EXPECT_EQ(v.lightmapCoord[1], 0.0f);
                const double length = std::sqrt(double(v.normal[0]) * v.normal[0] + double(v.normal[1]) * v.normal[1] +
                                                double(v.normal[2]) * v.normal[2]);
                EXPECT_NEAR(length, 1.0, 1e-5) << g << "," << k;
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(v.color[i], 255);
            }
        }

        EXPECT_EQ(ModelHolding(bsp, index), f.model);
        const BSPModel& model = bsp.models[static_cast<size_t>(f.model)];
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(model.mins[i], box.mins[i]) << "axis " << i;
            EXPECT_GE(model.maxs[i], box.maxs[i]) << "axis " << i;
        }
        if (f.model > 0) {
            // A submodel's patch follows the submodel's own faces, and its
            // box is that of its brushes and control points, no more.
            EXPECT_EQ(static_cast<int64_t>(index), static_cast<int64_t>(model.firstSurface) + model.numSurfaces - 1);
            Box expected = box;
            for (const Box& brush : f.brushes) {
                for (int i = 0; i < 3; ++i) {
                    expected.mins[i] = std::min(expected.mins[i], brush.mins[i]);
                    expected.maxs[i] = std::max(expected.maxs[i], brush.maxs[i]);
                }
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(model.mins[i], expected.mins[i]) << "axis " << i;
                EXPECT_EQ(model.maxs[i], expected.maxs[i]) << "axis " << i;
            }
        }

        const BSPEntity* owner = nullptr;
        for (const BSPEntity& e : c.entities)
            if (e.Find("classname") && *e.Find("classname") == f.owner)
                owner = &e;
        ASSERT_NE(owner, nullptr);
        const std::string* key = owner->Find("model");
        if (f.modelKey) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(*key, f.modelKey);
        } else {
            EXPECT_EQ(key, nullptr);
        }

        // A world patch is listed, once, by every reached leaf it lies in
        // and by no other leaf, after the leaf's faces; a submodel's by none.
        std::vector<size_t> listing = LeafsListing(bsp, index);
        if (f.model > 0) {
            EXPECT_TRUE(listing.empty());
            continue;
        }
        EXPECT_FALSE(listing.empty());
        std::vector<size_t> unique = listing;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        EXPECT_EQ(unique.size(), listing.size());
        for (size_t l : listing) {
            const BSPLeaf& leaf = bsp.leafs[l];
            EXPECT_GE(leaf.cluster, 0) << "leaf " << l;
            EXPECT_TRUE(Overlaps(leaf, box, 1.0f)) << "leaf " << l;
            EXPECT_EQ(bsp.leafSurfaces[static_cast<size_t>(leaf.firstLeafSurface + leaf.numLeafSurfaces - 1)],
                      static_cast<int32_t>(index));
        }
        for (size_t l = 0; l < bsp.leafs.size(); ++l) {
            if (bsp.leafs[l].cluster >= 0 && Overlaps(bsp.leafs[l], box, -1.0f)) {
                EXPECT_NE(std::find(listing.begin(), listing.end(), l), listing.end()) << "leaf " << l;
            }
        }
    }
}

// The reached leafs that list the patch at `index`: all of them lie next
// to `solid`, the box of the brushes the patch is buried in.
void ExpectListedAround(const BSPFileData& bsp, size_t index, const Box& solid)
{
    const std::vector<size_t> listing = LeafsListing(bsp, index);
    EXPECT_FALSE(listing.empty());
    for (size_t l : listing) {
        EXPECT_GE(bsp.leafs[l].cluster, 0) << "leaf " << l;
        EXPECT_TRUE(Overlaps(bsp.leafs[l], solid, 1.0f)) << "leaf " << l;
    }
    EXPECT_EQ(ModelHolding(bsp, index), 0);
}

GridPoint InPillar(int g, int k) { return {120.0f + 8 * g, 120.0f + 8 * k, 40.0f + 4 * (g % 2), 0, 0}; }

TEST(PatchSurfaces, CurveInsideABrushIsListedByTheReachedLeafsAroundIt)
{
    TempDir dir;
    Compiled c;
    CompileText(dir, "pillar", RoomMap(BoxBrush(112, 112, 0, 144, 144, 96) + PatchText(3, 3, InPillar), ""), c);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<size_t> patches = PatchSurfaces(c.bsp);
    ASSERT_EQ(patches.size(), 1u);
    ExpectListedAround(c.bsp, patches[0], Box{{112, 112, 0}, {144, 144, 96}});
}

GridPoint InCore(int g, int k) { return {124.0f + 4 * g, 124.0f + 4 * k, 60.0f + 2 * (k % 2), 0, 0}; }

TEST(PatchSurfaces, CurveWrappedInTwoLayersOfBrushesReachesTheLeafsBeyondBoth)
{
    // A core cube inside a closed shell of six slabs: on the first tree,
    // made of all their faces, every neighbour of the core's leaf is
    // opaque, so the walk must go one ring further. (The optimized tree
    // would merge core and shell into one leaf; the leak keeps the first.)
    const float a = 96, b = 120, e = 136, f = 160;
    const std::string shell = BoxBrush(a, a, a - 64, f, f, b - 64) + BoxBrush(a, a, e - 64, f, f, f - 64) +
                              BoxBrush(a, a, b - 64, b, f, e - 64) + BoxBrush(e, a, b - 64, f, f, e - 64) +
                              BoxBrush(b, a, b - 64, e, b, e - 64) + BoxBrush(b, e, b - 64, e, f, e - 64);
    const std::string core = BoxBrush(b, b, b - 64, e, e, e - 64);
    TempDir dir;
    Compiled c;
    CompileText(dir, "core", OpenRoomMap(shell + core + PatchText(3, 3, InCore)), c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(c.run.output.find("Map is not closed..."), std::string::npos);
    const std::vector<size_t> patches = PatchSurfaces(c.bsp);
    ASSERT_EQ(patches.size(), 1u);
    ExpectListedAround(c.bsp, patches[0], Box{{a, a, a - 64}, {f, f, f - 64}});
    // None of the listing leafs touches the core itself.
    for (size_t l : LeafsListing(c.bsp, patches[0]))
        EXPECT_FALSE(Overlaps(c.bsp.leafs[l], Box{{b, b, b - 64}, {e, e, e - 64}}, -1.0f)) << "leaf " << l;
}

GridPoint Outside(int g, int k) { return {400.0f + 8 * g, 64.0f + 8 * k, 500.0f, 0, 0}; }

TEST(PatchSurfaces, CurveBeyondTheHullGoesToTheNearestReachedLeafs)
{
    // Behind the walls the optimized tree is solid: the curve arrives in
    // an opaque leaf, and the room's leafs next to it list it.
    TempDir dir;
    Compiled c;
    CompileText(dir, "outside", RoomMap(PatchText(3, 3, Flat3x3) + PatchText(3, 3, Outside), ""), c);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<size_t> patches = PatchSurfaces(c.bsp);
    ASSERT_EQ(patches.size(), 2u);
    for (size_t l : LeafsListing(c.bsp, patches[1]))
        EXPECT_GE(c.bsp.leafs[l].cluster, 0);
    EXPECT_FALSE(LeafsListing(c.bsp, patches[1]).empty());
    EXPECT_EQ(ModelHolding(c.bsp, patches[1]), 0);
    EXPECT_EQ(c.bsp.models[0].maxs[0], 416.0f);
    EXPECT_EQ(c.bsp.models[0].maxs[2], 500.0f);
    EXPECT_NE(c.run.output.find("\n   2 patches from map.\n"), std::string::npos) << c.run.output;
}

GridPoint InPocket(int g, int k) { return {640.0f + 8 * g, 40.0f + 8 * k, 50.0f, 0, 0}; }

TEST(PatchSurfaces, CurveNoReachedLeafListsIsWrittenAfterTheWalkInTheWorldModel)
{
    // A leaking room keeps its first tree, where a sealed box nobody
    // stands in is an unreached pocket: a curve inside it arrives in no
    // reached and no opaque leaf.
    const std::string text = OpenRoomMap(SealedBox(600, 0, 0, 700, 100, 100) + PatchText(3, 3, Flat3x3) +
                                         PatchText(3, 3, InPocket));
    TempDir dir;
    Compiled c;
    CompileText(dir, "pocket", text, c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(c.run.output.find("Map is not closed..."), std::string::npos);
    const std::vector<size_t> patches = PatchSurfaces(c.bsp);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_FALSE(LeafsListing(c.bsp, patches[0]).empty());
    EXPECT_TRUE(LeafsListing(c.bsp, patches[1]).empty());
    EXPECT_EQ(static_cast<int64_t>(patches[1]), c.bsp.models[0].numSurfaces - 1);
    EXPECT_EQ(ModelHolding(c.bsp, patches[1]), 0);
}

// Every record of `bsp` with the patch surfaces and their vertices taken
// out, and the leafs' surface ranges renumbered to match.
struct Structure {
    std::vector<BSPSurface> surfaces;
    std::vector<BSPVertex> vertices;
    std::vector<int32_t> leafSurfaces;
    std::vector<BSPLeaf> leafs;
};

Structure WithoutPatches(const BSPFileData& bsp)
{
    Structure out;
    std::vector<int32_t> renumber(bsp.surfaces.size(), -1);
    for (size_t s = 0; s < bsp.surfaces.size(); ++s) {
        BSPSurface surface = bsp.surfaces[s];
        if (surface.surfaceType == 2)
            continue;
        renumber[s] = static_cast<int32_t>(out.surfaces.size());
        const size_t first = static_cast<size_t>(surface.firstVertex);
        surface.firstVertex = static_cast<int32_t>(out.vertices.size());
        out.vertices.insert(out.vertices.end(), bsp.vertices.begin() + static_cast<ptrdiff_t>(first),
                            bsp.vertices.begin() + static_cast<ptrdiff_t>(first + static_cast<size_t>(surface.numVertices)));
        out.surfaces.push_back(surface);
    }
    for (BSPLeaf leaf : bsp.leafs) {
        const int32_t first = static_cast<int32_t>(out.leafSurfaces.size());
        for (int32_t i = 0; i < leaf.numLeafSurfaces; ++i) {
            const int32_t s = renumber[static_cast<size_t>(bsp.leafSurfaces[static_cast<size_t>(leaf.firstLeafSurface + i)])];
            if (s >= 0)
                out.leafSurfaces.push_back(s);
        }
        leaf.firstLeafSurface = first;
        leaf.numLeafSurfaces = static_cast<int32_t>(out.leafSurfaces.size()) - first;
        out.leafs.push_back(leaf);
    }
    return out;
}

// Texture indices replaced by a number made from the texture's name: a
// patch's texture takes its place in the TEXTURES lump at its first use,
// which moves the later ones.
void NumberTexturesByName(BSPFileData& bsp)
{
    std::vector<int32_t> number;
    for (const BSPTexture& t : bsp.textures)
        number.push_back(static_cast<int32_t>(std::hash<std::string>()(TextureName(t)) & 0x7fffffff));
    for (BSPSurface& s : bsp.surfaces)
        s.textureIndex = number[static_cast<size_t>(s.textureIndex)];
    for (BSPBrush& b : bsp.brushes)
        b.textureIndex = number[static_cast<size_t>(b.textureIndex)];
    for (BSPBrushSide& s : bsp.brushSides)
        s.textureIndex = number[static_cast<size_t>(s.textureIndex)];
}

template <typename T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The summary counts the patches and their surfaces, and times the run.
std::vector<std::string> ConsoleWithout(const std::string& output, const std::string& dropped)
{
    std::vector<std::string> lines = LinesWithoutSummary(output);
    lines.erase(std::remove(lines.begin(), lines.end(), dropped), lines.end());
    return lines;
}

TEST(PatchSurfaces, PatchesLeaveTreePortalsBrushesAndConsoleAsTheyWere)
{
    // World patches in the open, in the pillar and outside the hull, and
    // one in a door that also has a brush.
    const std::string pillar = BoxBrush(112, 112, 0, 144, 144, 96);
    const std::string door = BoxBrush(160, 160, 0, 192, 192, 64, "base/door");
    const std::string worldPatches = PatchText(3, 3, Flat3x3) + PatchText(5, 3, Arch5x3) + PatchText(3, 3, InPillar) +
                                     PatchText(3, 3, Outside);
    const std::string with = RoomMap(pillar + worldPatches, "{\n\"classname\" \"func_door\"\n" + door +
                                                                PatchText(3, 3, Door3x3) + "}\n");
    const std::string without = RoomMap(pillar, "{\n\"classname\" \"func_door\"\n" + door + "}\n");
    TempDir dir;
    Compiled a, b;
    CompileText(dir, "patched", with, a);
    CompileText(dir, "plain", without, b);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(a.prtBytes, b.prtBytes);
    NumberTexturesByName(a.bsp);
    NumberTexturesByName(b.bsp);
    EXPECT_TRUE(SameBytes(a.bsp.planes, b.bsp.planes));
    EXPECT_TRUE(SameBytes(a.bsp.nodes, b.bsp.nodes));
    EXPECT_TRUE(SameBytes(a.bsp.brushes, b.bsp.brushes));
    EXPECT_TRUE(SameBytes(a.bsp.brushSides, b.bsp.brushSides));
    EXPECT_TRUE(SameBytes(a.bsp.leafBrushes, b.bsp.leafBrushes));
    EXPECT_TRUE(SameBytes(a.bsp.indexes, b.bsp.indexes));
    EXPECT_EQ(PatchSurfaces(a.bsp).size(), 5u);
    const Structure sa = WithoutPatches(a.bsp), sb = WithoutPatches(b.bsp);
    EXPECT_TRUE(SameBytes(sa.surfaces, sb.surfaces));
    EXPECT_TRUE(SameBytes(sa.vertices, sb.vertices));
    EXPECT_TRUE(SameBytes(sa.leafs, sb.leafs));
    EXPECT_TRUE(SameBytes(sa.leafSurfaces, sb.leafSurfaces));
    EXPECT_EQ(a.entities.size(), b.entities.size());

    std::vector<std::string> console = ConsoleWithout(a.run.output, "   5 patches from map.");
    for (std::string& line : console) {
        const size_t at = line.find("patched.");
        if (at != std::string::npos)
            line.replace(at, 7, "plain");
    }
    EXPECT_EQ(console, LinesWithoutSummary(b.run.output));
}

struct BadBlock {
    const char* name;
    std::string groups;  // the points of a 3 x 3 block
    const char* header;
    const char* what;    // the reason the message names
};

TEST(PatchSurfaces, MalformedPatchCompilesAsIfItWereNotThere)
{
    const std::string row = "( ( 0 0 0 0 0 ) ( 0 1 0 0 0 ) ( 0 2 0 0 0 ) )\n";
    const std::vector<BadBlock> bad = {
        {"even size", row + row + row + row, "( 4 3 0 0 0 )", "size 4x3 is not odd from 3 to 31"},
        {"size 1", row, "( 3 1 0 0 0 )", "size 3x1 is not odd from 3 to 31"},
        {"size 33", row + row + row, "( 33 3 0 0 0 )", "size 33x3 is not odd from 3 to 31"},
        {"3x3 header with 8 points", row + row + "( ( 0 0 0 0 0 ) ( 0 1 0 0 0 ) )\n", "( 3 3 0 0 0 )",
         "too few points: group 3 has 2 of 3"},
    };
    // The bad block stands between a good patch and the door, which has a
    // brush and a patch of its own.
    const std::string good = PatchText(3, 3, Flat3x3);
    const std::string door = "{\n\"classname\" \"func_door\"\n" + BoxBrush(160, 160, 0, 192, 192, 64, "base/door") +
                             PatchText(3, 3, Door3x3) + "}\n";
    const std::string before = "{\n\"classname\" \"worldspawn\"\n" + kRoom + good;
    const int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
    TempDir plainDir;
    Compiled plain;
    CompileText(plainDir, "patch", RoomMap(good, door), plain);
    ASSERT_FALSE(HasFatalFailure());
    std::string plainBytes;
    ASSERT_TRUE(ReadFile(plainDir.File("patch.bsp"), plainBytes));
    for (const BadBlock& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string block = "{\npatchDef2\n{\nbase/curve\n" + std::string(b.header) + "\n(\n" + b.groups + ")\n}\n}\n";
        TempDir dir;
        Compiled c;
        CompileText(dir, "patch", RoomMap(good + block, door), c);  // exit 0
        ASSERT_FALSE(HasFatalFailure());
        std::string bytes;
        ASSERT_TRUE(ReadFile(dir.File("patch.bsp"), bytes));
        EXPECT_TRUE(bytes == plainBytes);
        EXPECT_EQ(c.prtBytes, plain.prtBytes);
        std::vector<std::string> lines = LinesWithoutSummary(c.run.output);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "patch.map:" + std::to_string(line) + ": warning: " + b.what + "; patch skipped");
        lines.erase(lines.begin() + 1);
        EXPECT_EQ(lines, LinesWithoutSummary(plain.run.output));
    }
}

TEST(PatchSurfaces, FileEndingInsideAPatchFailsTheMap)
{
    const std::string whole = RoomMap(PatchText(3, 3, Flat3x3), "");
    const std::string patchCut = whole.substr(0, whole.find("( 128 64"));
    const std::string entityCut = "{\n\"classname\" \"worldspawn\"\n" + kRoom;
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("patchcut.map"), patchCut));
    ASSERT_TRUE(WriteFile(dir.File("entitycut.map"), entityCut));
    const RunResult a = RunProgram(ORVALT_EXE, {"patchcut.map"}, dir.path);
    const RunResult b = RunProgram(ORVALT_EXE, {"entitycut.map"}, dir.path);
    EXPECT_EQ(a.exitCode, 1) << a.output;
    EXPECT_EQ(b.exitCode, 1) << b.output;
    const int last = static_cast<int>(std::count(patchCut.begin(), patchCut.end(), '\n')) + 1;
    EXPECT_EQ(a.output, "orvalt start up.\npatchcut.map:" + std::to_string(last) +
                            ": error: end of file inside the patch that begins at line 51\nCompilation failed...\n");
    EXPECT_EQ(Lines(b.output).back(), "Compilation failed...");
}

}  // namespace
