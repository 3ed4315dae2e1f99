/*
 * Checks how a texture gets its width and height, first from raw image bytes and then through a
 * parsed map. The first test hands small generated images straight to ReadImageSize. The second
 * packs shaders and images into a temporary .pk3, loads it as game data, and parses one brush
 * whose sides each name a different texture. The images that compete for a texture differ in size,
 * so the size found tells which one was chosen. 256 by 256 is the size expected wherever no image
 * can be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_parsedmap.h"
#include "orvalt/map/imagesize.h"
#include "support/testimages.h"
#include "support/ziparchive.h"

namespace {

TEST(TextureImageSize, ReadFromTheHeaderOfEachFormat)
{
    // A TGA header is 18 bytes with width and height in bytes 12 to 15, so the 18-byte cut below
    // still gives 512 by 256 while the 10-byte cut loses both.
    const std::string tga = TgaImage(512, 256);
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        int32_t width, height;
    } cases[] = {
        {"run-length TGA", tga, true, 512, 256},
        {"JPEG", JpegImage(64, 128), true, 64, 128},
        {"PNG", PngImage(48, 24), true, 48, 24},
        // The header alone tells the size; the pixels are never read.
        {"TGA header only", tga.substr(0, 18), true, 512, 256},
        {"cut inside the header", tga.substr(0, 10), false, 256, 256},
        {"no image", std::string("textures/base/wall\n"), false, 256, 256},
        {"empty", std::string(), false, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSize size;
        EXPECT_EQ(ReadImageSize(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), size), c.ok);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

// Which image sizes a texture, through the game's shaders and files: a
// stage's map before the editor image before the texture's own name, each
// as written, then as .tga, then as .jpg.
TEST(TextureImageSize, TheImageTheEngineShows)
{
    // In stagemissing the stage's image is not in the archive, so the editor image decides: 512 by
    // 256. In stagejpg the stage names photo.tga but only photo.jpg is packed, giving 64 by 128.
    // `$lightmap` names no image file, so editoronly also falls to its editor image.
    const std::string shaders =
        "textures/test/staged\n{\n qer_editorimage textures/test/editor.tga\n {\n  map textures/test/stage.tga\n }\n}\n"
        "textures/test/editoronly\n{\n qer_editorimage textures/test/wide.tga\n {\n  map $lightmap\n }\n}\n"
        "textures/test/stagemissing\n{\n qer_editorimage textures/test/wide.tga\n {\n  map textures/test/nothere.tga\n "
        "}\n}\n"
        "textures/test/stagejpg\n{\n {\n  map textures/test/photo.tga\n }\n}\n"
        "textures/test/noimages\n{\n surfaceparm nolightmap\n}\n";
    TempDir game;
    ASSERT_TRUE(WriteZipArchive(game.File("pak0.pk3"),
                                {
                                    {"scripts/test.shader", shaders},
                                    {"textures/test/editor.tga", TgaImage(64, 32)},
                                    {"textures/test/stage.tga", TgaImage(128, 128)},
                                    {"textures/test/wide.tga", TgaImage(512, 256)},
                                    {"textures/test/photo.jpg", JpegImage(64, 128)},
                                    {"textures/test/plain.tga", TgaImage(32, 16)},
                                    {"textures/test/both.tga", TgaImage(128, 128)},
                                    {"textures/test/both.jpg", JpegImage(16, 16)},
                                    {"textures/test/onlyjpg.jpg", JpegImage(16, 64)},
                                    {"textures/test/written.png", PngImage(48, 24)},
                                    {"textures/test/broken.tga", "not an image"},
                                    {"textures/test/upper.tga", TgaImage(8, 8)},
                                }));
    Context ctx;
    GameData data;
    // The archive has to be added before the scripts are loaded, because test.shader lies inside
    // it.
    ASSERT_TRUE(AddGameFolder(ctx, data.files, game.path));
    LoadShaderScripts(ctx, data);

    struct Case {
        // Written without the leading "textures/" that the shader names and archive paths carry.
        // "Test/UPPER" must find upper.tga whatever its case.
        const char* texture;  // as the map writes it
        int32_t width, height;
    } cases[] = {
        {"test/staged", 128, 128},
        {"test/editoronly", 512, 256},
        {"test/stagemissing", 512, 256},
        {"test/stagejpg", 64, 128},
        {"test/noimages", 256, 256},
        {"test/plain", 32, 16},
        {"test/both", 128, 128},
        {"test/onlyjpg", 16, 64},
        {"test/written.png", 48, 24},
        {"test/broken", 256, 256},
        {"Test/UPPER", 8, 8},
        {"test/missing", 256, 256},
    };
    // All sides share the same three points, as only the texture matters here. They are written in
    // the order of `cases`, so side i belongs to case i.
    std::string sides;
    for (const Case& c : cases)
        sides += std::string("( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) ") + c.texture + " 0 0 0 1 1 0 0\n";
    const std::string text = "{\n{\n" + sides + "}\n}\n";

    for (bool withGame : {true, false}) {
        SCOPED_TRACE(withGame ? "with game data" : "without game data");
        ParsedMap p;
        // Set before Parse, since the sizes are expected to be filled in when it returns. The map
        // holds only a pointer, so `data` is declared outside the loop and outlives it.
        if (withGame)
            p.map.game = &data;
        ASSERT_TRUE(p.Parse(text));
        const Array<BrushSide>& parsed = p.Entity(0).brushes[0].sides;
        // Stops the test if a side was dropped or added, which would shift the pairing below or
        // index past `cases`.
        ASSERT_EQ(parsed.count, static_cast<int32_t>(std::size(cases)));
        for (int32_t i = 0; i < parsed.count; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.texture);
            const Texture& texture = p.map.textures.textures[parsed[i].textureIndex];
            EXPECT_EQ(Text(texture.name), c.texture);
            EXPECT_EQ(texture.width, withGame ? c.width : 256);
            EXPECT_EQ(texture.height, withGame ? c.height : 256);
        }
    }
}

}  // namespace
