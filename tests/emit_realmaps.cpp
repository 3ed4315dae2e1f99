// Whole compilations of maps as level designers make them: worlds far from
// the origin, texts with apostrophes and accented letters, brushes grouped
// in func_group entities, and real community maps where installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "emit_compiledmap.h"
#include "support/bspreader.h"
#include "support/mapgen.h"
#include "support/testutil.h"

namespace {

bool Closed(const RunResult& run)
{
    return run.output.find("Map is not closed...") == std::string::npos &&
           run.output.find("Rebuilding optimized tree...") != std::string::npos;
}

// Box brushes written the way an editor saves them: three points per side,
// the side's plane facing into the brush.
struct MapText {
    std::string text;

    void Line(const std::string& line) { text += line + "\n"; }
    void Box(double x0, double y0, double z0, double x1, double y1, double z1)
    {
        const double sides[6][3][3] = {
            {{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}},
            {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}}, {{x0, y1, z0}, {x1, y1, z0}, {x0, y1, z1}},
            {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {{x0, y0, z1}, {x0, y1, z1}, {x1, y0, z1}},
        };
        Line("{");
        for (const auto& side : sides) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) base/wall 0 0 0 1 1 0 0",
                          side[0][0], side[0][1], side[0][2], side[1][0], side[1][1], side[1][2], side[2][0],
                          side[2][1], side[2][2]);
            Line(buffer);
        }
        Line("}");
    }
};

constexpr double kRoom = 256, kWall = 16;

// `count` sealed rooms in a row along x, the first wall starting at x0: each
// room's walls stand between its floor and ceiling slabs and between
// corner posts, so every inner wall face is seen whole, kRoom by kRoom.
std::string RoomRow(int count, double x0)
{
    const double step = kRoom + kWall, y0 = 0, y1 = kWall + kRoom, z0 = 0, z1 = kWall + kRoom;
    const double xEnd = x0 + count * step + kWall;
    MapText map;
    map.Line("{");
    map.Line("\"classname\" \"worldspawn\"");
    map.Box(x0, y0, z0, xEnd, y1 + kWall, z0 + kWall);
    map.Box(x0, y0, z1, xEnd, y1 + kWall, z1 + kWall);
    for (int i = 0; i <= count; ++i) {
        const double x = x0 + i * step;
        map.Box(x, y0 + kWall, z0 + kWall, x + kWall, y1, z1);
        map.Box(x, y0, z0 + kWall, x + kWall, y0 + kWall, z1);
        map.Box(x, y1, z0 + kWall, x + kWall, y1 + kWall, z1);
        if (i < count) {
            map.Box(x + kWall, y0, z0 + kWall, x + step, y0 + kWall, z1);
            map.Box(x + kWall, y1, z0 + kWall, x + step, y1 + kWall, z1);
        }
    }
    map.Line("}");
    for (int i = 0; i < count; ++i) {
        char origin[128];
        std::snprintf(origin, sizeof origin, "\"origin\" \"%g %g %g\"", x0 + i * step + kWall + kRoom / 2,
                      kWall + kRoom / 2, kWall + kRoom / 2);
        map.Line("{");
        map.Line("\"classname\" \"info_player_start\"");
        map.Line(origin);
        map.Line("}");
    }
    return map.text;
}

double SurfaceArea(const BSPFileData& bsp, const BSPSurface& surface)
{
    const BSPVertex* v = &bsp.vertices[static_cast<size_t>(surface.firstVertex)];
    double total = 0;
    for (int32_t i = 1; i + 1 < surface.numVertices; ++i) {
        double a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = static_cast<double>(v[i].position[k]) - v[0].position[k];
            b[k] = static_cast<double>(v[i + 1].position[k]) - v[0].position[k];
        }
        const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        total += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    return total / 2;
}

// Surfaces of walls (horizontal normals) and how many of them are a whole
// kRoom by kRoom wall.
struct WallCount {
    int walls = 0;
    int whole = 0;
};

WallCount CountWalls(const BSPFileData& bsp)
{
    WallCount count;
    for (const BSPSurface& surface : bsp.surfaces) {
        if (std::fabs(surface.normal[2]) > 1e-3f)
            continue;
        ++count.walls;
        count.whole += std::fabs(SurfaceArea(bsp, surface) - kRoom * kRoom) < 1.0;
    }
    return count;
}

const BSPModel& WorldModel(const BSPFileData& bsp) { return bsp.models.at(0); }

}  // namespace

// Worlds within 16,384 units of the origin compile as they do at the
// origin: the same brushes and surfaces, closed, every wall whole.
TEST(FarWorlds, CompileAsTheyDoAtTheOrigin)
{
    MapGenOptions grid;
    grid.roomsX = 10;
    grid.roomsY = 10;
    MapGenOptions farGrid = grid;
    farGrid.originX = 9000;
    farGrid.originY = -9000;

    struct Case {
        const char* name;
        std::string map;
        std::string atOrigin;
        bool wholeWalls;
    };
    const Case cases[] = {
        // Across the edge of the first square (4,096 from the origin).
        {"row_across_edge", RoomRow(6, 3000), RoomRow(6, -1000), true},
        {"grid_far", GenerateRoomGridMap(farGrid), GenerateRoomGridMap(grid), false},
        // Whole coordinates on axial planes stay exact this far out.
        {"room_60000", RoomRow(1, 60000), RoomRow(1, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Compiled far, near;
        CompileText(dir, "far", c.map, far);
        CompileText(dir, "near", c.atOrigin, near);
        EXPECT_TRUE(Closed(far.run)) << far.run.output;
        EXPECT_TRUE(Closed(near.run)) << near.run.output;
        EXPECT_EQ(far.bsp.brushes.size(), near.bsp.brushes.size());
        EXPECT_EQ(far.bsp.surfaces.size(), near.bsp.surfaces.size());
        EXPECT_EQ(WorldModel(far.bsp).numSurfaces, WorldModel(near.bsp).numSurfaces);
        if (c.wholeWalls) {
            const WallCount walls = CountWalls(far.bsp);
            EXPECT_GT(walls.walls, 0);
            EXPECT_EQ(walls.whole, walls.walls);
            EXPECT_EQ(CountWalls(near.bsp).whole, walls.whole);
        }
    }
}

// Beyond the supported range points are cut where the squares end; the
// compile must still come to an end by itself.
TEST(FarWorlds, BeyondTheRangeEndsCleanly)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("far.map"), RoomRow(1, 200000)));
    RunResult run = RunProgram(ORVALT_EXE, {"far.map"}, dir.path);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output;
    EXPECT_NE(run.output.find("brushes from map."), std::string::npos) << run.output;
}

TEST(EntityText, ValuesWithApostrophesAndUtf8KeepTheirBytes)
{
    const std::string utf8 = "Caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve";
    std::string map = RoomRow(1, 0);
    const std::string head = "\"classname\" \"worldspawn\"\n";
    map.insert(map.find(head) + head.size(), "\"message\" \"it's here\"\n\"title\" \"" + utf8 + "\"\n");
    TempDir dir;
    Compiled c;
    CompileText(dir, "quotes", map, c);
    ASSERT_FALSE(c.entities.empty());
    const BSPEntity& world = c.entities[0];
    ASSERT_NE(world.Find("message"), nullptr);
    EXPECT_EQ(*world.Find("message"), "it's here");
    ASSERT_NE(world.Find("title"), nullptr);
    EXPECT_EQ(*world.Find("title"), utf8);
    EXPECT_EQ(c.entities.size(), 2u);
}

// An editor's group is part of the world: its walls seal the room, and the
// group entity stays in the entity text without becoming a model.
TEST(EntityText, GroupedBrushesBelongToTheWorld)
{
    const std::string row = RoomRow(1, 0);
    // Every second brush of the world goes into a group of its own kind.
    const size_t worldStart = row.find("{\n(");
    const size_t worldEnd = row.find("}\n{\n\"classname\"");
    ASSERT_NE(worldStart, std::string::npos);
    ASSERT_NE(worldEnd, std::string::npos);
    std::string world, group;
    size_t at = worldStart;
    for (int brush = 0; at < worldEnd; ++brush) {
        const size_t end = row.find("}\n", at) + 2;
        (brush % 2 ? group : world) += row.substr(at, end - at);
        at = end;
    }
    const std::string map = "{\n\"classname\" \"worldspawn\"\n" + world + "}\n" +
                            "{\n\"classname\" \"Func_Group\"\n\"_tb_name\" \"east walls\"\n" + group + "}\n" +
                            row.substr(worldEnd + 2);
    TempDir dir;
    Compiled c;
    CompileText(dir, "grouped", map, c);
    EXPECT_TRUE(Closed(c.run)) << c.run.output;
    EXPECT_EQ(c.bsp.models.size(), 1u);
    ASSERT_EQ(c.entities.size(), 3u);
    const BSPEntity& grouped = c.entities[1];
    ASSERT_EQ(grouped.pairs.size(), 2u);
    EXPECT_EQ(grouped.pairs[0], (std::pair<std::string, std::string>{"classname", "Func_Group"}));
    EXPECT_EQ(grouped.pairs[1], (std::pair<std::string, std::string>{"_tb_name", "east walls"}));
    EXPECT_EQ(grouped.Find("model"), nullptr);
    EXPECT_EQ(c.run.output.find("faces on submodel"), std::string::npos) << c.run.output;
}

TEST(EntityText, LumpEndsWithOneZeroByteItCounts)
{
    TempDir dir;
    Compiled c;
    CompileText(dir, "room", RoomRow(1, 0), c);
    const BSPLumpEntry& lump = c.bsp.header.lumps[LUMP_ENTITIES];
    ASSERT_EQ(static_cast<size_t>(lump.length), c.bsp.entities.size());
    ASSERT_GT(c.bsp.entities.size(), 1u);
    EXPECT_EQ(c.bsp.entities.back(), '\0');
    EXPECT_EQ(c.bsp.entities.find('\0'), c.bsp.entities.size() - 1);
    EXPECT_EQ(c.bsp.entities[c.bsp.entities.size() - 2], '\n');
}

namespace {

// Debian's openarena-oacmp1 ships the sources of its community maps inside
// its game archive. They are read only where the package is installed.
const char* const kCommunityArchive = "/usr/share/games/openarena/baseoa/z_oacmp-volume1-v3.pk3";
const char* const kUnzip = "/usr/bin/unzip";
// The game's data, from Debian's openarena-data.
const char* const kGameFolder = "/usr/share/games/openarena/baseoa";
const char* const kGameArchive = "/usr/share/games/openarena/baseoa/pak0.pk3";

// Drawn surfaces of tool textures: a face of a texture whose flags say it
// is never drawn, or of a common/ tool texture.
struct ToolSurfaces {
    int hidden = 0;
    int common = 0;
    int sky = 0;
};
ToolSurfaces CountToolSurfaces(const BSPFileData& bsp)
{
    ToolSurfaces count;
    for (const BSPSurface& surface : bsp.surfaces) {
        const BSPTexture& texture = bsp.textures.at(static_cast<size_t>(surface.textureIndex));
        if (surface.surfaceType == 1) {
            count.hidden += (texture.surfaceFlags & (0x80 | 0x100 | 0x200)) != 0;
            count.common += std::string(texture.name).find("common/") != std::string::npos;
        }
        count.sky += (texture.surfaceFlags & 0x4) != 0;
    }
    return count;
}

class CommunityMap : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Each map compiles closed, its groups folded into the world: no false
// leak through grouped walls or faces cut at a square's edge, no string
// broken at an apostrophe, and few enough models for an engine to load.
TEST_P(CommunityMap, CompilesClosed)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(kCommunityArchive, ec) || !std::filesystem::is_regular_file(kUnzip, ec))
        GTEST_SKIP() << "openarena-oacmp1 or unzip is not installed";
    const std::string name = GetParam();
    TempDir dir;
    const RunResult unzip =
        RunProgram(kUnzip, {"-q", "-j", kCommunityArchive, "sources/maps/" + name + ".map", "-d", dir.path}, "");
    ASSERT_EQ(unzip.exitCode, 0) << unzip.output;

    RunResult run = RunProgram(ORVALT_EXE, {name + ".map"}, dir.path);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Closed(run)) << run.output;
    std::string error;
    BSPFileData bsp;
    ASSERT_TRUE(ReadBSPFile(dir.File(name + ".bsp"), bsp, error)) << error;
    EXPECT_EQ(CheckLumpTable(bsp), std::vector<std::string>());
    EXPECT_EQ(CheckIndices(bsp), std::vector<std::string>());
    EXPECT_LE(bsp.models.size(), 256u);
    std::vector<BSPEntity> entities;
    ASSERT_TRUE(ParseEntityLump(bsp.entities, entities));
    for (const BSPEntity& entity : entities) {
        const std::string* classname = entity.Find("classname");
        if (classname != nullptr && *classname == "func_group") {
            EXPECT_EQ(entity.Find("model"), nullptr);
        }
    }
    // The built-in tool table alone keeps every tool face undrawn.
    EXPECT_EQ(CountToolSurfaces(bsp).common, 0);
}

// With the game's own shaders: no tool face drawn, skies, fog volumes and
// water where the maps have them, and still closed.
struct ShadedMap {
    const char* name;
    int sky;  // 1: has sky surfaces, 0: has none, -1: not checked
    int fogs;
    bool water;
    int models;  // triangle-soup surfaces of its misc_model entities
};

// The leaf of the file's tree that holds `point`.
size_t LeafHolding(const BSPFileData& bsp, const float point[3])
{
    int32_t n = 0;
    while (n >= 0) {
        const BSPNode& node = bsp.nodes.at(static_cast<size_t>(n));
        const BSPPlane& plane = bsp.planes.at(static_cast<size_t>(node.planeIndex));
        const float d = plane.normal[0] * point[0] + plane.normal[1] * point[1] + plane.normal[2] * point[2] - plane.dist;
        n = node.children[d >= 0.0f ? 0 : 1];
    }
    return static_cast<size_t>(~n);
}

struct SoupBounds {
    float mins[3], maxs[3];
};

SoupBounds BoundsOf(const BSPFileData& bsp, const BSPSurface& surface)
{
    SoupBounds b = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (int32_t v = 0; v < surface.numVertices; ++v)
        for (int i = 0; i < 3; ++i) {
            const float x = bsp.vertices.at(static_cast<size_t>(surface.firstVertex + v)).position[i];
            b.mins[i] = std::min(b.mins[i], x);
            b.maxs[i] = std::max(b.maxs[i], x);
        }
    return b;
}

// Every model surface is listed by open leafs only, each touching its
// bounds; and the leaf at each placed model's origin lists a surface of
// it that holds the origin, so the model is drawn from where it stands.
void ExpectModelsListedAround(const BSPFileData& bsp, const std::vector<BSPEntity>& entities)
{
    std::vector<int> listings(bsp.surfaces.size(), 0);
    for (const BSPLeaf& leaf : bsp.leafs)
        for (int32_t i = 0; i < leaf.numLeafSurfaces; ++i) {
            const size_t s = static_cast<size_t>(bsp.leafSurfaces.at(static_cast<size_t>(leaf.firstLeafSurface + i)));
            if (bsp.surfaces.at(s).surfaceType != 3)
                continue;
            ++listings[s];
            EXPECT_GE(leaf.cluster, 0) << "surface " << s;
            const SoupBounds b = BoundsOf(bsp, bsp.surfaces[s]);
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(static_cast<float>(leaf.mins[k]) - 1.0f, b.maxs[k]) << "surface " << s;
                EXPECT_GE(static_cast<float>(leaf.maxs[k]) + 1.0f, b.mins[k]) << "surface " << s;
            }
        }
    for (size_t s = 0; s < bsp.surfaces.size(); ++s) {
        if (bsp.surfaces[s].surfaceType == 3) {
            EXPECT_GT(listings[s], 0) << "surface " << s;
        }
    }
    for (const BSPEntity& entity : entities) {
        const std::string* classname = entity.Find("classname");
        const std::string* model = entity.Find("model");
        const std::string* origin = entity.Find("origin");
        if (!classname || *classname != "misc_model" || !model || !model->ends_with(".md3") || !origin)
            continue;
        float o[3];
        ASSERT_EQ(std::sscanf(origin->c_str(), "%f %f %f", &o[0], &o[1], &o[2]), 3);
        const BSPLeaf& leaf = bsp.leafs.at(LeafHolding(bsp, o));
        bool held = false;
        for (int32_t i = 0; i < leaf.numLeafSurfaces && !held; ++i) {
            const BSPSurface& surface =
                bsp.surfaces.at(static_cast<size_t>(bsp.leafSurfaces.at(static_cast<size_t>(leaf.firstLeafSurface + i))));
            if (surface.surfaceType != 3)
                continue;
            const SoupBounds b = BoundsOf(bsp, surface);
            held = true;
            for (int k = 0; k < 3; ++k)
                held = held && b.mins[k] - 1.0f <= o[k] && o[k] <= b.maxs[k] + 1.0f;
        }
        EXPECT_TRUE(held) << *model << " at " << *origin;
    }
}
class ShadedCommunityMap : public ::testing::TestWithParam<ShadedMap> {};

TEST_P(ShadedCommunityMap, ToolsHiddenSkiesFogsAndWater)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(kCommunityArchive, ec) || !std::filesystem::is_regular_file(kUnzip, ec) ||
        !std::filesystem::is_regular_file(kGameArchive, ec))
        GTEST_SKIP() << "openarena-oacmp1, openarena-data or unzip is not installed";
    const ShadedMap& map = GetParam();
    const std::string name = map.name;
    TempDir dir;
    const RunResult unzip =
        RunProgram(kUnzip, {"-q", "-j", kCommunityArchive, "sources/maps/" + name + ".map", "-d", dir.path}, "");
    ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
    RunResult run = RunProgram(ORVALT_EXE, {"--game", kGameFolder, name + ".map"}, dir.path);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Closed(run)) << run.output;
    std::string error;
    BSPFileData bsp;
    ASSERT_TRUE(ReadBSPFile(dir.File(name + ".bsp"), bsp, error)) << error;
    EXPECT_EQ(CheckIndices(bsp), std::vector<std::string>());
    const ToolSurfaces tools = CountToolSurfaces(bsp);
    EXPECT_EQ(tools.hidden, 0);
    EXPECT_EQ(tools.common, 0);
    if (map.sky >= 0) {
        EXPECT_EQ(tools.sky > 0, map.sky == 1) << tools.sky;
    }
    EXPECT_EQ(bsp.fogs.size(), map.fogs * sizeof(BSPFog));
    if (map.fogs > 0) {
        int fogged = 0;
        for (const BSPSurface& surface : bsp.surfaces)
            fogged += surface.fogIndex >= 0;
        EXPECT_GT(fogged, 0);
    }
    int water = 0;
    for (const BSPBrush& brush : bsp.brushes)
        water += (bsp.textures.at(static_cast<size_t>(brush.textureIndex)).contentFlags & 0x20) != 0;
    EXPECT_EQ(water > 0, map.water) << water;

    int models = 0;
    for (const BSPSurface& surface : bsp.surfaces)
        models += surface.surfaceType == 3;
    EXPECT_EQ(models, map.models) << run.output;
    std::vector<BSPEntity> entities;
    ASSERT_TRUE(ParseEntityLump(bsp.entities, entities));
    ExpectModelsListedAround(bsp, entities);
}

INSTANTIATE_TEST_SUITE_P(OpenArena, CommunityMap,
                         ::testing::Values("oacmpctf1", "oacmpctf2", "oacmpctf3", "oacmpdm1", "oacmpdm2", "oacmpdm3",
                                           "oacmpdm4", "oacmpdm5", "oacmpdm6", "oacmpdm7", "oacmpdm8", "oacmpdm9",
                                           "oacmpdm10"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// What the author's own builds of these maps have: sky surfaces on all but
// oacmpctf2 and oacmpdm1 (oacmpdm6's lies above a clip ceiling), fog
// volumes in three, water in two, the surfaces of 24 MD3 models in
// oacmpdm1 (oacmpdm2's 32 models are of another format, which is skipped).
INSTANTIATE_TEST_SUITE_P(OpenArena, ShadedCommunityMap,
                         ::testing::Values(ShadedMap{"oacmpctf1", 1, 0, false, 0}, ShadedMap{"oacmpctf2", 0, 0, true, 0},
                                           ShadedMap{"oacmpctf3", 1, 0, false, 0}, ShadedMap{"oacmpdm1", 0, 1, false, 26},
                                           ShadedMap{"oacmpdm2", 1, 1, false, 0}, ShadedMap{"oacmpdm3", 1, 0, false, 0},
                                           ShadedMap{"oacmpdm4", 1, 0, false, 0}, ShadedMap{"oacmpdm5", 1, 0, false, 0},
                                           ShadedMap{"oacmpdm6", 1, 0, false, 0}, ShadedMap{"oacmpdm7", 1, 0, false, 0},
                                           ShadedMap{"oacmpdm8", 1, 0, false, 0}, ShadedMap{"oacmpdm9", 1, 1, false, 0},
                                           ShadedMap{"oacmpdm10", 1, 0, true, 0}),
                         [](const ::testing::TestParamInfo<ShadedMap>& info) { return std::string(info.param.name); });
