// Texture coordinates count in whole images: with the game's data each
// texture is divided by the size of its own image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emit_compiledmap.h"
#include "support/testimages.h"
#include "support/ziparchive.h"
#include "support/testutil.h"

namespace {

// One box brush, every side with the same texture and placement.
std::string Box(int x0, int y0, int z0, int x1, int y1, int z1, const std::string& texture)
{
    const int sides[6][3][3] = {
        {{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}},
        {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}}, {{x0, y1, z0}, {x1, y1, z0}, {x0, y1, z1}},
        {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {{x0, y0, z1}, {x0, y1, z1}, {x1, y0, z1}},
    };
    std::string text = "{\n";
    for (const auto& side : sides) {
        char line[160];
        std::snprintf(line, sizeof line, "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) ", side[0][0], side[0][1],
                      side[0][2], side[1][0], side[1][1], side[1][2], side[2][0], side[2][1], side[2][2]);
        text += line + texture + "\n";
    }
    return text + "}\n";
}

// A sealed room, 256 x 256 x 128 inside: a floor of a 128 x 128 texture
// (named by its shader's stage), walls of a 512 x 256 one (found by its
// own name) shifted by 64 and 32, and a ceiling with no image at all.
std::string Room()
{
    const std::string floor = "test/small 0 0 0 1 1 0 0", wall = "test/wide 64 32 0 1 1 0 0",
                      ceiling = "test/none 0 0 0 1 1 0 0";
    return "{\n\"classname\" \"worldspawn\"\n" + Box(-16, -16, -16, 272, 272, 0, floor) +
           Box(-16, -16, 128, 272, 272, 144, ceiling) + Box(-16, -16, 0, 0, 272, 128, wall) +
           Box(256, -16, 0, 272, 272, 128, wall) + Box(0, -16, 0, 256, 0, 128, wall) +
           Box(0, 256, 0, 256, 272, 128, wall) +
           "}\n{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"128 128 24\"\n}\n";
}

TEST(TextureSizes, EachTextureCountsInItsOwnImage)
{
    TempDir game;
    ASSERT_TRUE(WriteZipArchive(game.File("pak0.pk3"),
                                {
                                    {"scripts/test.shader", "textures/test/small\n{\n {\n  map textures/test/tile.tga\n }\n}\n"},
                                    {"textures/test/tile.tga", TgaImage(128, 128)},
                                    {"textures/test/wide.tga", TgaImage(512, 256)},
                                }));
    struct Size {
        float width, height;
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::map<std::string, Size> sizes;  // by the texture lump's name
    } cases[] = {
        {"with the game's data",
         {"--game", game.path},
         {{"textures/test/small", {128, 128}}, {"textures/test/wide", {512, 256}}, {"textures/test/none", {256, 256}}}},
        {"without it",
         {},
         {{"textures/test/small", {256, 256}}, {"textures/test/wide", {256, 256}}, {"textures/test/none", {256, 256}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Compiled out;
        CompileText(dir, "room", Room(), out, c.options);
        if (HasFatalFailure())
            return;
        std::map<std::string, int> surfacesOf;
        for (const BSPSurface& surface : out.bsp.surfaces) {
            ASSERT_GE(surface.textureIndex, 0);
            ASSERT_LT(surface.textureIndex, static_cast<int32_t>(out.bsp.textures.size()));
            const std::string name = out.bsp.textures[surface.textureIndex].name;
            ASSERT_EQ(c.sizes.count(name), 1u) << name;
            ++surfacesOf[name];
            const Size size = c.sizes.at(name);
            // The editors' axes: S along x (along y on walls facing x), T
            // down walls and southwards on floors and ceilings.
            const bool flat = std::fabs(surface.normal[2]) > 0.5f;
            const bool facingX = std::fabs(surface.normal[0]) > 0.5f;
            const float offsetS = name == "textures/test/wide" ? 64.0f : 0.0f;
            const float offsetT = name == "textures/test/wide" ? 32.0f : 0.0f;
            for (int32_t v = surface.firstVertex; v < surface.firstVertex + surface.numVertices; ++v) {
                const BSPVertex& vertex = out.bsp.vertices[v];
                const float x = vertex.position[0], y = vertex.position[1], z = vertex.position[2];
                SCOPED_TRACE(name + " at " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
                const float s = (facingX ? y : x) + offsetS;
                const float t = (flat ? -y : -z) + offsetT;
                EXPECT_EQ(vertex.texCoord[0], s / size.width);
                EXPECT_EQ(vertex.texCoord[1], t / size.height);
            }
        }
        // The inside of the room: one floor, one ceiling, four walls.
        EXPECT_EQ(surfacesOf["textures/test/small"], 1);
        EXPECT_EQ(surfacesOf["textures/test/none"], 1);
        EXPECT_EQ(surfacesOf["textures/test/wide"], 4);
    }
}

}  // namespace
