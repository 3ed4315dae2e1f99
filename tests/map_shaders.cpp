// What the game's data says of each texture: shader scripts read from
// .pk3 archives and loose files, later sources over earlier ones, the
// surfaceparm keywords' bits, the built-in tool table, and what a side
// line's own flags add.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "map_parsedmap.h"
#include "orvalt/map/brushside.h"
#include "orvalt/map/gamefiles.h"
#include "orvalt/map/shadertable.h"
#include "support/logcapture.h"
#include "support/testutil.h"
#include "support/ziparchive.h"

namespace {

namespace fs = std::filesystem;

// Runs shader scripts and small game folders through the map library and checks the contents and
// surface bits each texture ends up with. Parsed feeds one script to ParseShaderScript with a
// fresh table, so no call sees shaders of an earlier one, and hands back a copy of the entry. A
// failed lookup is recorded and yields a default ShaderInfo, so the test goes on without following
// a null pointer. Later tests keep their own table or GameData, since they check what is left
// after an error, what the built-in table answers, or what a parsed map and a folder on disk add.
ShaderInfo Parsed(const std::string& script, const std::string& name)
{
    ShaderTable table;
    std::string error;
    EXPECT_TRUE(ParseShaderScript(script.data(), script.size(), table, error)) << error;
    const ShaderInfo* info = FindShader(table, name);
    EXPECT_NE(info, nullptr) << name;
    return info ? *info : ShaderInfo();
}

// Each keyword stands alone in a one-shader script and both flag words are compared whole, so a
// stray extra bit fails as surely as a missing one. The rows show the starting value: a shader is
// CONTENTS_SOLID until a keyword replaces that. "nodraw" leaves SOLID and adds surface 0x80,
// "water" gives its own bit and TRANSLUCENT without SOLID, and "nonsolid" leaves no contents at
// all.
TEST(ShaderScript, EachSurfaceParmSetsItsBits)
{
    // Most expected values are written as numbers, not as the header's constants, so these rows
    // hold the parser to the bit values themselves and a renumbered constant would show up here.
    struct Case {
        const char* keyword;
        uint32_t contents, surface;
    } cases[] = {
        {"lava", CONTENTS_LAVA | CONTENTS_TRANSLUCENT, 0},
        {"slime", CONTENTS_SLIME | CONTENTS_TRANSLUCENT, 0},
        {"water", CONTENTS_WATER | CONTENTS_TRANSLUCENT, 0},
        {"fog", CONTENTS_FOG | CONTENTS_TRANSLUCENT, 0},
        {"nonsolid", 0, SURF_NONSOLID},
        {"areaportal", CONTENTS_SOLID | 0x8000, 0},
        // A clip stops players or monsters alone.
        {"playerclip", 0x10000, 0},
        {"monsterclip", 0x20000, 0},
        {"teleporter", CONTENTS_SOLID | 0x40000, 0},
        {"jumppad", CONTENTS_SOLID | 0x80000, 0},
        {"clusterportal", CONTENTS_SOLID | 0x100000, 0},
        {"donotenter", CONTENTS_SOLID | 0x200000, 0},
        {"botclip", CONTENTS_SOLID | 0x400000, 0},
        {"origin", CONTENTS_SOLID | 0x1000000, 0},
        {"detail", CONTENTS_SOLID | 0x8000000, 0},
        {"structural", CONTENTS_SOLID | 0x10000000, 0},
        {"trans", CONTENTS_SOLID | 0x20000000, 0},
        {"trigger", CONTENTS_SOLID | 0x40000000, 0},
        {"nodrop", CONTENTS_SOLID | 0x80000000u, 0},
        {"nodamage", CONTENTS_SOLID, 0x1},
        {"slick", CONTENTS_SOLID, 0x2},
        {"sky", CONTENTS_SOLID, 0x4},
        {"ladder", CONTENTS_SOLID, 0x8},
        {"noimpact", CONTENTS_SOLID, 0x10},
        {"nomarks", CONTENTS_SOLID, 0x20},
        {"flesh", CONTENTS_SOLID, 0x40},
        {"nodraw", CONTENTS_SOLID, 0x80},
        {"hint", CONTENTS_SOLID, 0x100},
        {"skip", CONTENTS_SOLID, 0x200},
        {"nolightmap", CONTENTS_SOLID, 0x400},
        {"pointlight", CONTENTS_SOLID, 0x800},
        {"metalsteps", CONTENTS_SOLID, 0x1000},
        {"nosteps", CONTENTS_SOLID, 0x2000},
        {"lightfilter", CONTENTS_SOLID, 0x8000},
        {"alphashadow", CONTENTS_SOLID, 0x10000},
        {"nodlight", CONTENTS_SOLID, 0x20000},
        {"dust", CONTENTS_SOLID, 0x40000},
        // Another tool's compile hint: no bits, and no error.
        {"lightgrid", CONTENTS_SOLID, 0},
    };
    for (const Case& c : cases) {
        // The name can be the same for each keyword because every call to Parsed starts with an
        // empty table.
        const ShaderInfo info =
            Parsed(std::string("textures/x/y\n{\n\tsurfaceparm ") + c.keyword + "\n}\n", "textures/x/y");
        // Casting compares bit patterns: 0x80000000 of "nodrop" is the sign bit of a 32-bit
        // integer and would read as a negative number.
        EXPECT_EQ(static_cast<uint32_t>(info.contentFlags), c.contents) << c.keyword;
        EXPECT_EQ(static_cast<uint32_t>(info.surfaceFlags), c.surface) << c.keyword;
    }
}

// One script holds three shaders, and each Parsed call reads the whole of it again before looking
// up one name. A mistake in skipping a comment or counting the braces of a stage would therefore
// also spoil the shaders that follow.
TEST(ShaderScript, StagesImagesCommentsAndCase)
{
    // The braces in the first comment would open and close a block if comments were not dropped
    // first. The block comment runs over a line end between the shader's name and its brace, where
    // the parser must still see a name followed by a lone brace.
    const std::string script =
        "// a comment { with braces }\n"
        "Textures/Liquids/Pool /* block\n comment */\n"
        "{\n"
        "  qer_editorimage textures/liquids/pool_ed.tga\n"
        "  surfaceparm nonsolid surfaceparm\n"  // a second keyword on a line is an argument, not a keyword
        "  surfaceparm water\n"
        "  cull disable\n"
        "  {\n"
        "    map $lightmap\n"
        "  }\n"
        "  {\n"
        "    map textures/liquids/pool.jpg\n"
        "    blendfunc gl_dst_color gl_zero\n"
        "  }\n"
        "  {\n"
        "    map textures/liquids/second.tga\n"
        "  }\n"
        "}\n"
        "textures/sky/night\n{\n  surfaceparm sky\n  surfaceparm noimpact\n  surfaceparm nolightmap\n"
        "  skyparms env/night - -\n}\n"
        // Sky parameters make a sky without the surfaceparm.
        "textures/sky/stars\n{\n  surfaceparm noimpact\n  skyparms env/stars 512 -\n}\n";
    // The script writes this name with capitals and the lookup uses small letters; the sky lookup
    // below does the reverse. Both must match, so case counts neither in the script nor in the
    // name asked for.
    const ShaderInfo pool = Parsed(script, "textures/liquids/pool");
    // "nonsolid" comes before "water" here, and the water bits must still be set: taking SOLID
    // away does not keep a later keyword from adding contents.
    EXPECT_EQ(static_cast<uint32_t>(pool.contentFlags), CONTENTS_WATER | CONTENTS_TRANSLUCENT);
    EXPECT_EQ(static_cast<uint32_t>(pool.surfaceFlags), SURF_NONSOLID);
    EXPECT_EQ(pool.editorImage, "textures/liquids/pool_ed.tga");
    // The first stage maps $lightmap, which is no image file, so it is passed over and the second
    // stage supplies the name. The third stage must not replace it: the first real image stays.
    EXPECT_EQ(pool.firstStageMap, "textures/liquids/pool.jpg");
    const ShaderInfo sky = Parsed(script, "TEXTURES/SKY/NIGHT");
    EXPECT_EQ(static_cast<uint32_t>(sky.contentFlags), CONTENTS_SOLID);
    EXPECT_EQ(static_cast<uint32_t>(sky.surfaceFlags), SURF_SKY | SURF_NOIMPACT | SURF_NOLIGHTMAP);
    // A shader without stages has no image to offer, and the field stays empty.
    EXPECT_EQ(sky.firstStageMap, "");
    const ShaderInfo stars = Parsed(script, "textures/sky/stars");
    // The script names only "noimpact", so SURF_SKY here comes from the skyparms line. That line
    // brings no SURF_NOLIGHTMAP along: the night sky has that bit because its script asks for it.
    EXPECT_EQ(static_cast<uint32_t>(stars.surfaceFlags), SURF_SKY | SURF_NOIMPACT);
}

TEST(ShaderScript, SyntaxErrorsKeepNothingOfTheFileAndNameTheLine)
{
    // In the second case the one closing brace belongs to the stage, so the shader around it is
    // still open when the text ends. The last case ends right after a name, which is reported like
    // a name followed by something other than a brace.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"textures/a/b\n{\n surfaceparm nodraw\n}\ntextures/a/c\n surfaceparm nodraw\n}\n",
         "5: shader \"textures/a/c\" has no opening brace"},
        {"textures/a/b\n{\n surfaceparm nodraw\n}\n\ntextures/a/c\n{\n {\n  map x.tga\n }\n",
         "6: shader \"textures/a/c\" is not closed"},
        // The brace must stand alone, as the engine reads it.
        {"textures/a/b{\n surfaceparm nodraw\n}\n", "1: shader \"textures/a/b{\" has no opening brace"},
        {"textures/a/b\n", "1: shader \"textures/a/b\" has no opening brace"},
    };
    for (const Case& c : cases) {
        ShaderTable table;
        std::string error;
        EXPECT_FALSE(ParseShaderScript(c.script, std::strlen(c.script), table, error)) << c.script;
        EXPECT_EQ(error, c.error);
        // Returning false is not enough, as a caller that logs the error and reads on would keep
        // half a file.
        EXPECT_TRUE(table.shaders.empty()) << c.script;
    }
}

// An empty table still answers for the tool textures, because FindShader falls back on built-in
// entries. Opacity is compared exactly, while contentsSet and surfaceSet name bits that must be
// there and leave the others open. A row with contentsSet 0, such as skip, therefore says of the
// contents only that they are not opaque.
TEST(ShaderScript, BuiltInToolTexturesAndScriptsOverThem)
{
    struct Case {
        const char* name;
        bool opaque;
        uint32_t contentsSet, surfaceSet;
    } cases[] = {
        {"textures/common/caulk", true, CONTENTS_SOLID, SURF_NODRAW},
        {"textures/common/nodraw", false, 0, SURF_NODRAW},
        {"textures/common/clip", false, CONTENTS_PLAYERCLIP, SURF_NODRAW},
        {"textures/common/full_clip", false, CONTENTS_PLAYERCLIP, SURF_NODRAW},
        {"textures/common/weapclip", false, CONTENTS_SOLID | CONTENTS_TRANSLUCENT, SURF_NODRAW},
        {"textures/common/botclip", false, CONTENTS_BOTCLIP, SURF_NODRAW},
        {"textures/common/missileclip", false, CONTENTS_PLAYERCLIP, SURF_NODRAW},
        {"textures/common/hint", false, CONTENTS_STRUCTURAL | CONTENTS_TRANSLUCENT, SURF_HINT | SURF_NODRAW},
        {"textures/common/skip", false, 0, SURF_SKIP | SURF_NODRAW},
        {"textures/common/trigger", false, CONTENTS_TRIGGER, SURF_NODRAW},
        {"textures/common/origin", false, CONTENTS_ORIGIN, SURF_NODRAW},
        {"textures/common/areaportal", false, CONTENTS_AREAPORTAL, SURF_NODRAW},
        {"textures/common/clusterportal", false, CONTENTS_CLUSTERPORTAL, SURF_NODRAW},
        {"textures/common/donotenter", false, CONTENTS_DONOTENTER, SURF_NODRAW},
        {"textures/common/nodrop", false, CONTENTS_NODROP, SURF_NODRAW},
        {"textures/common/nodrawnonsolid", false, 0, SURF_NODRAW},
        {"textures/common/antiportal", false, CONTENTS_STRUCTURAL, SURF_NODRAW},
    };
    // Nothing is ever parsed into this table, so any entry found through it is a built-in one.
    const ShaderTable none;
    for (const Case& c : cases) {
        const ShaderInfo* info = FindShader(none, c.name);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(IsOpaqueContents(info->contentFlags), c.opaque) << c.name;
        // Masking with the wanted bits and comparing with them again demands all of them at once;
        // testing the masked value for nonzero would pass with one bit out of two.
        EXPECT_EQ(static_cast<uint32_t>(info->contentFlags) & c.contentsSet, c.contentsSet) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(info->surfaceFlags) & c.surfaceSet, c.surfaceSet) << c.name;
    }
    // An ordinary wall texture is not in the built-in table, so callers must be ready for a null
    // pointer.
    EXPECT_EQ(FindShader(none, "textures/base/wall"), nullptr);

    // The game's own definition wins over the built-in one.
    ShaderTable game;
    std::string error;
    const std::string script = "textures/common/caulk\n{\n surfaceparm nonsolid\n}\n";
    ASSERT_TRUE(ParseShaderScript(script.data(), script.size(), game, error));
    // The built-in caulk has SOLID, as checked above. Contents of 0 show that the script's entry
    // is used alone and not merged with the built-in one.
    EXPECT_EQ(FindShader(game, "textures/common/caulk")->contentFlags, 0);
}

// Follows the flags from a script through the map parser into the texture list, then into the
// contents of a whole brush. The map writes liquid/water where the script says
// textures/liquid/water, so the prefix must be added before the lookup. Of the last three numbers
// on a side line, the first is ORed into the contents and the second into the surface flags:
// 134217728 is 0x8000000, the detail bit.
TEST(ShaderScript, TextureFlagsAreTheShadersWithTheSideLinesOred)
{
    ParsedMap p;
    GameData game;
    const std::string script = "textures/liquid/water\n{\n surfaceparm water\n surfaceparm nolightmap\n}\n";
    std::string error;
    ASSERT_TRUE(ParseShaderScript(script.data(), script.size(), game.shaders, error));
    // Has to be set before Parse, which fills the texture list read below, flags included.
    p.map.game = &game;
    ASSERT_TRUE(p.Parse("{\n{\n"
                        "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) liquid/water 0 0 0 1 1 0 0 0\n"
                        "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) liquid/water 0 0 0 1 1 134217728 16 0\n"
                        "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) common/clip 0 0 0 1 1 0 0 0\n"
                        "( 0 0 8 ) ( 64 0 8 ) ( 0 64 8 ) base/wall 0 0 0 1 1 134217728 0 0\n"
                        "}\n}\n"));
    const Array<BrushSide>& sides = p.map.entities[0].brushes[0].sides;
    // Stops the test on a wrong count, since the lines below index sides 0 to 3.
    ASSERT_EQ(sides.count, 4);
    const Array<Texture>& t = p.map.textures.textures;
    EXPECT_EQ(static_cast<uint32_t>(t[sides[0].textureIndex].contentFlags), CONTENTS_WATER | CONTENTS_TRANSLUCENT);
    EXPECT_EQ(static_cast<uint32_t>(t[sides[0].textureIndex].surfaceFlags), SURF_NOLIGHTMAP);
    // Sides 0 and 1 name the same texture but differ in their flags, so their textureIndex values
    // must lead to separate entries. If they shared one, side 0 would pick up DETAIL or side 1
    // would lose it.
    EXPECT_EQ(static_cast<uint32_t>(t[sides[1].textureIndex].contentFlags),
              CONTENTS_WATER | CONTENTS_TRANSLUCENT | CONTENTS_DETAIL);
    EXPECT_EQ(static_cast<uint32_t>(t[sides[1].textureIndex].surfaceFlags), SURF_NOLIGHTMAP | 16u);
    EXPECT_TRUE(static_cast<uint32_t>(t[sides[2].textureIndex].contentFlags) & CONTENTS_PLAYERCLIP);
    // No script and no built-in entry describes base/wall, so it starts as plain SOLID with no
    // surface flags, and the side line adds DETAIL.
    EXPECT_EQ(static_cast<uint32_t>(t[sides[3].textureIndex].contentFlags), CONTENTS_SOLID | CONTENTS_DETAIL);
    EXPECT_EQ(t[sides[3].textureIndex].surfaceFlags, 0);
    const uint32_t brush = static_cast<uint32_t>(BrushContents(p.map, p.map.entities[0].brushes[0]));
    // The brush has water, clip and wall sides. The wall's SOLID is kept in the result, but one
    // solid side among the others does not make the brush opaque.
    EXPECT_FALSE(IsOpaqueContents(static_cast<int32_t>(brush)));
    EXPECT_TRUE(brush & CONTENTS_SOLID);

    // A hint brush with one side left in caulk: the caulk's SOLID does not
    // make it a wall.
    ParsedMap hint;
    // No game data is given to this map, so the names under common/ get their flags from the
    // built-in table.
    ASSERT_TRUE(hint.Parse("{\n{\n"
                           "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) common/hint 0 0 0 1 1 0 0 0\n"
                           "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) common/skip 0 0 0 1 1 0 0 0\n"
                           "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) common/caulk 0 0 0 1 1 0 0 0\n"
                           "( 0 0 8 ) ( 64 0 8 ) ( 0 64 8 ) common/skip 0 0 0 1 1 0 0 0\n"
                           "}\n}\n"));
    const uint32_t hinted = static_cast<uint32_t>(BrushContents(hint.map, hint.map.entities[0].brushes[0]));
    // Unlike the brush above, where SOLID stayed, this one must lose it, while STRUCTURAL from the
    // hint side is kept.
    EXPECT_EQ(hinted & CONTENTS_SOLID, 0u);
    EXPECT_TRUE(hinted & CONTENTS_STRUCTURAL);
}

// A game folder as a game ships it: archives read in name order, loose
// files after them, a later source over an earlier one.
TEST(GameFolder, ArchivesInNameOrderThenLooseFilesLaterWins)
{
    TempDir dir;
    const std::string game = dir.File("game");
    fs::create_directories(game + "/scripts");
    // Scripts/Upper.Shader has capitals in both folder and extension and must still be taken for a
    // script. The error in bad.shader must cost only that one file.
    ASSERT_TRUE(WriteZipArchive(game + "/pak0.pk3",
                                {{"scripts/a.shader", "textures/t/one\n{\n surfaceparm nodraw\n}\n"
                                                      "textures/t/two\n{\n surfaceparm sky\n}\n"},
                                 {"scripts/bad.shader", "textures/t/broken\n surfaceparm nodraw\n}\n"},
                                 {"textures/t/img.tga", "from pak0"},
                                 {"Scripts/Upper.Shader", "textures/t/four\n{\n surfaceparm fog\n}\n"}}));
    ASSERT_TRUE(WriteZipArchive(game + "/pak1.pk3", {{"scripts/a.shader", "textures/t/one\n{\n surfaceparm water\n}\n"},
                                                     {"textures/t/img.tga", "from pak1"}}));
    // The extension alone makes this a candidate. It has to be left out with a message, while
    // AddGameFolder still succeeds for the rest of the folder.
    ASSERT_TRUE(WriteFile(game + "/notes.pk3", "this is no zip archive"));
    ASSERT_TRUE(WriteFile(game + "/scripts/loose.shader", "textures/t/three\n{\n surfaceparm slime\n}\n"));

    Context ctx;
    // Must be in place before the calls below, as their messages are checked in its text.
    LogCapture capture(ctx.log);
    GameData data;
    ASSERT_TRUE(AddGameFolder(ctx, data.files, game));
    // Comes after AddGameFolder, because scripts are looked for among the files that call has
    // gathered.
    LoadShaderScripts(ctx, data);
    EXPECT_NE(capture.text.find("Game archive " + game + "/notes.pk3 is left out: "), std::string::npos)
        << capture.text;
    EXPECT_NE(capture.text.find("scripts/bad.shader:1: shader \"textures/t/broken\" has no opening brace; file "
                                "skipped.\n"),
              std::string::npos)
        << capture.text;
    // Four script paths are left once pak1's a.shader has replaced pak0's, and the broken one is
    // not counted.
    EXPECT_EQ(data.scriptCount, 3);  // pak1's a.shader, Upper.Shader, loose.shader

    // pak1's a.shader replaced pak0's whole: "two" went with it.
    EXPECT_EQ(static_cast<uint32_t>(FindShader(data.shaders, "textures/t/one")->contentFlags),
              CONTENTS_WATER | CONTENTS_TRANSLUCENT);
    EXPECT_EQ(FindShader(data.shaders, "textures/t/two"), nullptr);
    EXPECT_NE(FindShader(data.shaders, "textures/t/three"), nullptr);
    EXPECT_NE(FindShader(data.shaders, "textures/t/four"), nullptr);
    EXPECT_EQ(FindShader(data.shaders, "textures/t/broken"), nullptr);

    std::vector<uint8_t> bytes;
    // File names are matched without regard to case too, and the later archive's bytes are the
    // ones returned.
    ASSERT_TRUE(ReadGameFile(data.files, "TEXTURES/t/IMG.tga", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "from pak1");
    EXPECT_FALSE(ReadGameFile(data.files, "textures/t/none.tga", bytes));

    // A second context with its own log allows the whole text to be compared, which also shows
    // that nothing else is logged.
    Context other;
    LogCapture otherCapture(other.log);
    GameFiles missing;
    EXPECT_FALSE(AddGameFolder(other, missing, dir.File("nowhere")));
    EXPECT_EQ(otherCapture.text, "Game folder " + dir.File("nowhere") + " is not a folder.\n");
}

// The folder above the map's is taken as the game when the map lies in a folder called maps and
// the game folder has a scripts folder or a .pk3 file. Otherwise the answer is an empty string.
TEST(GameFolder, AMapInTheMapsFolderOfAGameTakesThatGame)
{
    TempDir dir;
    fs::create_directories(dir.File("withscripts/scripts"));
    fs::create_directories(dir.File("withscripts/maps"));
    fs::create_directories(dir.File("withpk3/maps"));
    // An archive without any script in it is enough to mark a game folder.
    ASSERT_TRUE(WriteZipArchive(dir.File("withpk3/data.pk3"), {{"x.txt", "x"}}));
    fs::create_directories(dir.File("plain/maps"));
    fs::create_directories(dir.File("notmaps/scripts"));
    fs::create_directories(dir.File("notmaps/elsewhere"));
    // No a.map is ever written here, so the answer depends on the path and the folders around it,
    // not on the map file.
    EXPECT_EQ(DefaultGameFolder(dir.File("withscripts/maps/a.map")), dir.File("withscripts"));
    EXPECT_EQ(DefaultGameFolder(dir.File("withpk3/maps/a.map")), dir.File("withpk3"));
    EXPECT_EQ(DefaultGameFolder(dir.File("plain/maps/a.map")), "");
    // The scripts folder is there, but the map's own folder is not called maps, so it does not
    // count.
    EXPECT_EQ(DefaultGameFolder(dir.File("notmaps/elsewhere/a.map")), "");
}

}  // namespace

// The two questions are separate, and the rows show each answer with and without the other. An
// explicit STRUCTURAL bit wins over both DETAIL and TRANSLUCENT; without it, either of them makes
// the contents non-structural. Opaque takes SOLID without TRANSLUCENT, and DETAIL makes no
// difference: a solid detail brush seals but is not structural.
TEST(ShaderScript, WhichContentsAreStructuralAndWhichSeal)
{
    struct Case {
        uint32_t contents;
        bool structural, opaque;
    } cases[] = {
        {CONTENTS_SOLID, true, true},
        {CONTENTS_SOLID | CONTENTS_DETAIL, false, true},
        {CONTENTS_SOLID | CONTENTS_TRANSLUCENT, false, false},
        {CONTENTS_WATER | CONTENTS_TRANSLUCENT, false, false},
        {CONTENTS_PLAYERCLIP | CONTENTS_TRANSLUCENT, false, false},
        {CONTENTS_SOLID | CONTENTS_DETAIL | CONTENTS_STRUCTURAL, true, true},
        {CONTENTS_STRUCTURAL | CONTENTS_TRANSLUCENT, true, false},  // a hint brush
        {CONTENTS_FOG | CONTENTS_TRANSLUCENT | CONTENTS_DETAIL, false, false},
        {0, true, false},  // nonsolid without trans
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsStructuralContents(static_cast<int32_t>(c.contents)), c.structural) << std::hex << c.contents;
        EXPECT_EQ(IsOpaqueContents(static_cast<int32_t>(c.contents)), c.opaque) << std::hex << c.contents;
    }
}
