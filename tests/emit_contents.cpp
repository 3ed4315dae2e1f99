// What a brush's contents make of it in the compiled map: only solid,
// not see-through brushes fill space and seal it; clip, water and fog are
// listed for the engine to collide with, swim in and enter; tool faces are
// never drawn; fog volumes and origin brushes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "emit_compiledmap.h"

namespace {

// A map text of box brushes, each side carrying one texture.
struct BoxMap {
    std::string text = "{\n\"classname\" \"worldspawn\"\n";

    void Box(double x0, double y0, double z0, double x1, double y1, double z1, const std::string& texture,
             const std::string& top = "")
    {
        const double sides[6][3][3] = {
            {{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}},
            {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}}, {{x0, y1, z0}, {x1, y1, z0}, {x0, y1, z1}},
            {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {{x0, y0, z1}, {x0, y1, z1}, {x1, y0, z1}},
        };
        text += "{\n";
        for (int s = 0; s < 6; ++s) {
            char line[256];
            std::snprintf(line, sizeof line, "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1 0 0 0\n",
                          sides[s][0][0], sides[s][0][1], sides[s][0][2], sides[s][1][0], sides[s][1][1],
                          sides[s][1][2], sides[s][2][0], sides[s][2][1], sides[s][2][2],
                          (s == 5 && !top.empty() ? top : texture).c_str());
            text += line;
        }
        text += "}\n";
    }
    // A closed 256-unit room of 16-unit walls, floor at z = 0, with a hole
    // of 64 units in the +x wall when `hole`.
    void Room(const std::string& texture, bool hole = false)
    {
        Box(-16, -16, -16, 272, 272, 0, texture);
        Box(-16, -16, 256, 272, 272, 272, texture);
        Box(-16, -16, 0, 0, 272, 256, texture);
        Box(0, -16, 0, 256, 0, 256, texture);
        Box(0, 256, 0, 256, 272, 256, texture);
        if (!hole) {
            Box(256, 0, 0, 272, 256, 256, texture);
            return;
        }
        Box(256, 0, 0, 272, 96, 256, texture);
        Box(256, 160, 0, 272, 256, 256, texture);
        Box(256, 96, 0, 272, 160, 96, texture);
        Box(256, 96, 160, 272, 160, 256, texture);
    }
    std::string Finish(const std::string& moreEntities = "")
    {
        return text + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n" + moreEntities;
    }
};

std::string TextureName(const BSPFileData& bsp, int32_t index) { return bsp.textures.at(index).name; }

int CountSurfaces(const BSPFileData& bsp, const std::string& texture)
{
    int count = 0;
    for (const BSPSurface& surface : bsp.surfaces)
        count += TextureName(bsp, surface.textureIndex) == texture;
    return count;
}

int CountBrushes(const BSPFileData& bsp, uint32_t contents)
{
    int count = 0;
    for (const BSPBrush& brush : bsp.brushes)
        count += (static_cast<uint32_t>(bsp.textures.at(brush.textureIndex).contentFlags) & contents) == contents;
    return count;
}

bool Closed(const Compiled& c) { return c.run.output.find("Map is not closed...") == std::string::npos; }

TEST(Contents, ClipDoesNotSealAndHidesNothing)
{
    TempDir dir;
    // A clip brush in the hole of a wall: the map leaks through it.
    BoxMap leaking;
    leaking.Room("base/wall", true);
    leaking.Box(256, 96, 96, 272, 160, 160, "common/clip");
    Compiled open;
    CompileText(dir, "plugged", leaking.Finish(), open);
    EXPECT_FALSE(Closed(open)) << open.run.output;

    // A clip brush standing on the floor of a closed room, an item inside
    // it: still closed, the floor under it drawn whole, the clip never
    // drawn, but written with its contents for the engine to collide with.
    BoxMap room;
    room.Room("base/wall");
    room.Box(64, 64, 0, 192, 192, 128, "common/clip");
    Compiled closed;
    CompileText(dir, "clipped", room.Finish("{\n\"classname\" \"item_armor_shard\"\n\"origin\" \"128 128 64\"\n}\n"),
                closed);
    EXPECT_TRUE(Closed(closed)) << closed.run.output;
    EXPECT_EQ(CountSurfaces(closed.bsp, "textures/common/clip"), 0);
    EXPECT_EQ(CountBrushes(closed.bsp, 0x10000), 1);
    int floorVertices = 0;
    for (const BSPSurface& surface : closed.bsp.surfaces)
        if (surface.normal[2] > 0.99f)
            for (int32_t v = 0; v < surface.numVertices; ++v) {
                const float* p = closed.bsp.vertices[surface.firstVertex + v].position;
                floorVertices += p[2] == 0.0f;
            }
    EXPECT_GT(floorVertices, 0);
    // Every leaf the clip lies in is open and lists the clip brush.
    int clipIndex = -1;
    for (size_t b = 0; b < closed.bsp.brushes.size(); ++b)
        if (closed.bsp.textures[closed.bsp.brushes[b].textureIndex].contentFlags & 0x10000)
            clipIndex = static_cast<int>(b);
    ASSERT_GE(clipIndex, 0);
    int listing = 0;
    for (const BSPLeaf& leaf : closed.bsp.leafs)
        for (int32_t i = 0; i < leaf.numLeafBrushes; ++i)
            if (closed.bsp.leafBrushes[leaf.firstLeafBrush + i] == clipIndex) {
                ++listing;
                EXPECT_GE(leaf.cluster, 0);
            }
    EXPECT_GT(listing, 0);
}

TEST(Contents, ToolFacesAreNeverDrawnButTheirSidesAreWritten)
{
    TempDir dir;
    BoxMap room;
    room.Room("base/wall");
    // A pillar with a caulk bottom on the floor and a nodraw top.
    room.Box(96, 96, 0, 160, 160, 64, "base/pillar", "common/nodraw");
    room.Box(0, 0, 200, 64, 64, 256, "common/caulk");
    Compiled c;
    CompileText(dir, "tools", room.Finish(), c);
    EXPECT_TRUE(Closed(c)) << c.run.output;
    EXPECT_GT(CountSurfaces(c.bsp, "textures/base/pillar"), 0);
    EXPECT_EQ(CountSurfaces(c.bsp, "textures/common/nodraw"), 0);
    EXPECT_EQ(CountSurfaces(c.bsp, "textures/common/caulk"), 0);
    int nodrawSides = 0, caulkSides = 0;
    for (const BSPBrushSide& side : c.bsp.brushSides) {
        nodrawSides += TextureName(c.bsp, side.textureIndex) == "textures/common/nodraw";
        caulkSides += TextureName(c.bsp, side.textureIndex) == "textures/common/caulk";
    }
    EXPECT_EQ(nodrawSides, 1);
    EXPECT_GE(caulkSides, 6);
    // Names keep the designer's forward slashes.
    for (const BSPTexture& texture : c.bsp.textures)
        EXPECT_EQ(std::strchr(texture.name, '\\'), nullptr) << texture.name;
}

// A game folder of its own for the water and fog shaders.
void WriteLiquidScripts(const TempDir& dir)
{
    std::filesystem::create_directories(dir.File("game/scripts"));
    ASSERT_TRUE(WriteFile(dir.File("game/scripts/liquids.shader"),
                          "textures/liquid/water\n{\n surfaceparm water\n surfaceparm trans\n surfaceparm nonsolid\n}\n"
                          "textures/liquid/fog\n{\n surfaceparm fog\n surfaceparm trans\n surfaceparm nonsolid\n"
                          " fogparms ( 0.5 0.5 0.5 ) 256\n}\n"));
}

Compiled CompileWithGame(const TempDir& dir, const std::string& name, const std::string& text)
{
    Compiled c;
    EXPECT_TRUE(WriteFile(dir.File(name + ".map"), text));
    c.run = RunProgram(ORVALT_EXE, {"--game", "game", name + ".map"}, dir.path);
    EXPECT_EQ(c.run.exitCode, 0) << c.run.output;
    std::string error;
    EXPECT_TRUE(ReadBSPFile(dir.File(name + ".bsp"), c.bsp, error)) << error;
    EXPECT_EQ(CheckIndices(c.bsp), std::vector<std::string>());
    return c;
}

TEST(Contents, WaterIsOpenSpaceDrawnWhereItMeetsOpenSpace)
{
    TempDir dir;
    WriteLiquidScripts(dir);
    BoxMap room;
    room.Room("base/wall");
    // A pool filling the bottom of the room, wall to wall.
    room.Box(0, 0, 0, 256, 256, 48, "liquid/water");
    const Compiled c = CompileWithGame(dir, "pool", room.Finish());
    EXPECT_NE(c.run.output.find("shaders from 1 scripts in game."), std::string::npos) << c.run.output;
    EXPECT_TRUE(Closed(c)) << c.run.output;
    // Only the top of the pool faces open space; its other sides lie on
    // the walls and the floor.
    int waterSurfaces = 0;
    for (const BSPSurface& surface : c.bsp.surfaces) {
        if (TextureName(c.bsp, surface.textureIndex) != "textures/liquid/water")
            continue;
        ++waterSurfaces;
        for (int32_t v = 0; v < surface.numVertices; ++v)
            EXPECT_EQ(c.bsp.vertices[surface.firstVertex + v].position[2], 48.0f);
    }
    EXPECT_GT(waterSurfaces, 0);
    // The floor under the water is drawn.
    bool floorDrawn = false;
    for (const BSPSurface& surface : c.bsp.surfaces)
        floorDrawn = floorDrawn || (surface.normal[2] > 0.99f && c.bsp.vertices[surface.firstVertex].position[2] == 0);
    EXPECT_TRUE(floorDrawn);
    EXPECT_EQ(CountBrushes(c.bsp, 0x20 | 0x20000000), 1);
}

TEST(Contents, FogBrushBecomesAFogVolume)
{
    TempDir dir;
    WriteLiquidScripts(dir);
    BoxMap room;
    room.Room("base/wall");
    room.Box(0, 0, 0, 256, 256, 64, "liquid/fog");
    room.Box(96, 96, 0, 160, 160, 32, "base/crate");   // a crate inside the fog
    room.Box(96, 96, 100, 160, 160, 140, "base/lamp");  // one above it
    const Compiled c = CompileWithGame(dir, "fog", room.Finish());
    EXPECT_TRUE(Closed(c)) << c.run.output;
    ASSERT_EQ(c.bsp.fogs.size(), sizeof(BSPFog));
    BSPFog fog;
    std::memcpy(&fog, c.bsp.fogs.data(), sizeof fog);
    EXPECT_STREQ(fog.shader, "textures/liquid/fog");
    ASSERT_GE(fog.brushIndex, 0);
    ASSERT_LT(fog.brushIndex, static_cast<int32_t>(c.bsp.brushes.size()));
    EXPECT_TRUE(c.bsp.textures[c.bsp.brushes[fog.brushIndex].textureIndex].contentFlags & 0x40);
    EXPECT_EQ(fog.visibleSide, -1);
    int crates = 0, lamps = 0;
    for (const BSPSurface& surface : c.bsp.surfaces) {
        const std::string name = TextureName(c.bsp, surface.textureIndex);
        if (name == "textures/base/crate") {
            ++crates;
            EXPECT_EQ(surface.fogIndex, 0);
        } else if (name == "textures/base/lamp") {
            ++lamps;
            EXPECT_EQ(surface.fogIndex, -1);
        } else if (name == "textures/liquid/fog") {
            EXPECT_EQ(surface.fogIndex, 0);
        }
    }
    EXPECT_GT(crates, 0);
    EXPECT_GT(lamps, 0);
}

TEST(Contents, BrushEntityTurnsAboutItsOriginBrush)
{
    TempDir dir;
    BoxMap room;
    room.Room("base/wall");
    BoxMap door;
    door.text.clear();
    door.Box(100, 40, 0, 116, 120, 128, "base/door");
    door.Box(100, 32, 0, 116, 48, 16, "common/origin");
    const std::string entity = "{\n\"classname\" \"func_door_rotating\"\n" + door.text + "}\n";
    Compiled c;
    CompileText(dir, "door", room.Finish(entity), c);
    ASSERT_EQ(c.bsp.models.size(), 2u);
    const BSPModel& model = c.bsp.models[1];
    // The origin brush's centre is (108, 40, 8); the door is held relative
    // to it and the origin brush is gone.
    EXPECT_FLOAT_EQ(model.mins[0], -8);
    EXPECT_FLOAT_EQ(model.maxs[0], 8);
    EXPECT_FLOAT_EQ(model.mins[1], 0);
    EXPECT_FLOAT_EQ(model.maxs[1], 80);
    EXPECT_FLOAT_EQ(model.mins[2], -8);
    EXPECT_FLOAT_EQ(model.maxs[2], 120);
    EXPECT_EQ(model.numBrushes, 1);
    bool found = false;
    for (const BSPEntity& e : c.entities) {
        const std::string* classname = e.Find("classname");
        if (classname && *classname == "func_door_rotating") {
            found = true;
            ASSERT_NE(e.Find("origin"), nullptr);
            EXPECT_EQ(*e.Find("origin"), "108 40 8");
        }
    }
    EXPECT_TRUE(found);
    for (const BSPBrush& brush : c.bsp.brushes)
        EXPECT_FALSE(c.bsp.textures[brush.textureIndex].contentFlags & 0x1000000);
    // Its texture stays on the door: a corner at the door's world x = 100
    // has the texture coordinate it would have had there.
    for (int32_t s = model.firstSurface; s < model.firstSurface + model.numSurfaces; ++s) {
        const BSPSurface& surface = c.bsp.surfaces[s];
        if (std::fabs(surface.normal[2]) < 0.99f)
            continue;
        for (int32_t v = 0; v < surface.numVertices; ++v) {
            const BSPVertex& vertex = c.bsp.vertices[surface.firstVertex + v];
            EXPECT_FLOAT_EQ(vertex.texCoord[0] * 256.0f, vertex.position[0] + 108.0f);
        }
    }
}

}  // namespace
