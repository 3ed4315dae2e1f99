#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/context.h"
#include "map_parsedmap.h"
#include "orvalt/map/brushside.h"

namespace {

const char* kSide = "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) base/floor 0 0 0 1 1 0 0\n";

// Every plane, texture vector and index the parse produced is usable:
// nothing non-finite and nothing out of range reaches the compilation.
void ExpectUsableMap(const MapStore& map)
{
    for (const Plane& p : map.planes.planes)
        ASSERT_TRUE(IsFiniteVec(p));
    for (const MapEntity& e : map.entities) {
        ASSERT_EQ(e.pairIndex.keys.count, e.pairs.count);
        for (const MapBrush& b : e.brushes) {
            ASSERT_GT(b.sides.count, 0);
            for (const BrushSide& s : b.sides) {
                ASSERT_GE(s.planeIndex, 0);
                ASSERT_LT(s.planeIndex, map.planes.planes.count);
                ASSERT_GE(s.textureIndex, 0);
                ASSERT_LT(s.textureIndex, map.textures.textures.count);
                ASSERT_TRUE(IsFiniteVec(s.textureS));
                ASSERT_TRUE(IsFiniteVec(s.textureT));
            }
        }
    }
}

TEST(FrontendParser, EntitiesPairsAndBrushesKeepFileOrder)
{
    ParsedMap p("// world first\n"
                "{\n"
                "\"classname\" \"worldspawn\"\n"
                "message \"two  blanks\"\n"
                "\"classname\" \"second\"\n"
                "\"\" \"empty key\"\n"
                "{\n"
                "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) a 0 0 0 1 1 0 0\n"
                "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) b 0 0 0 1 1 0 0\n"
                "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n"
                "}\n"
                "{\n"
                "( 0 0 8 ) ( 64 0 8 ) ( 0 64 8 ) d 0 0 0 1 1 0 0\n"
                "}\n"
                "}\n"
                "{ \"classname\" \"light\" 12 -3.5 }\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log, "");
    ASSERT_EQ(p.map.entities.count, 2);

    const MapEntity& world = p.Entity(0);
    ASSERT_EQ(world.pairs.count, 3);
    // A key given twice keeps its first place and takes the second value.
    EXPECT_EQ(Text(world.pairs[0].key), "classname");
    EXPECT_EQ(Text(world.pairs[0].value), "second");
    EXPECT_EQ(Text(world.pairs[1].key), "message");
    EXPECT_EQ(Text(world.pairs[1].value), "two  blanks");
    EXPECT_EQ(Text(world.pairs[2].key), "");
    EXPECT_EQ(Text(world.pairs[2].value), "empty key");

    ASSERT_EQ(world.brushes.count, 2);
    ASSERT_EQ(world.brushes[0].sides.count, 3);
    ASSERT_EQ(world.brushes[1].sides.count, 1);
    const char* names[] = {"a", "b", "c"};
    const float normals[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const BrushSide& side = world.brushes[0].sides[i];
        EXPECT_EQ(Text(p.map.textures.textures[side.textureIndex].name), names[i]);
        const Plane& plane = p.map.planes.planes[side.planeIndex];
        EXPECT_NEAR(plane.x, normals[i][0], 1e-6f);
        EXPECT_NEAR(plane.y, normals[i][1], 1e-6f);
        EXPECT_NEAR(plane.z, normals[i][2], 1e-6f);
    }

    // Numbers are keys and values like any other token.
    EXPECT_EQ(p.Value(1, "classname"), "light");
    EXPECT_EQ(p.Value(1, "12"), "-3.5");
    EXPECT_EQ(p.Value(1, "Classname"), "<none>");
    EXPECT_EQ(p.Entity(1).brushes.count, 0);
    ExpectUsableMap(p.map);
}

TEST(FrontendParser, MissingEmptyAndCommentOnlyFiles)
{
    Context ctx;
    {
        MapStore map;
        CString name = MakeOwningCopy("no/such/file.map");
        LogCapture capture(ctx.log);
        EXPECT_FALSE(ParseMap(ctx, name, map));
        EXPECT_EQ(capture.text, "File no/such/file.map not found!.\n");
        EXPECT_EQ(map.entities.count, 0);
    }
    // No entity is no map, whether the file is empty or holds only
    // comments; the end of the text is the line named.
    ParsedMap empty("");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.log, empty.At(1) + "error: the map has no entities\nCompilation failed...\n");
    ParsedMap comments("// nothing\n/* at\nall */  \n\t\n");
    EXPECT_FALSE(comments.ok);
    EXPECT_EQ(comments.log, comments.At(4) + "error: the map has no entities\nCompilation failed...\n");
    EXPECT_EQ(comments.map.entities.count, 0);
}

TEST(FrontendParser, UnsupportedBlocksAreSkippedThroughTheirOwnBrace)
{
    ParsedMap p("{\n"                          // 1
                "\"classname\" \"worldspawn\"\n"  // 2
                "{\n"                          // 3
                "brushDef3\n"                  // 4
                "{\n"                          // 5
                "( 1 2 3 ) \"}\"\n"            // 6
                "{ { } }\n"                    // 7
                "}\n"                          // 8
                "}\n"                          // 9
                "\"after\" \"yes\"\n"          // 10
                "{\n" +
                std::string(kSide) +
                "}\n"
                "{ foo }\n"
                "}\n"
                "{ \"c\" \"3\" }\n");
    ASSERT_TRUE(p.ok) << p.log;
    // However deep its own blocks go, and a quoted brace counting for
    // nothing, the block ends at its own brace; the entity goes on.
    EXPECT_EQ(p.log, p.At(3) + "warning: unsupported block brushDef3 skipped\n" + p.At(14) +
                         "warning: unsupported block foo skipped\n");
    ASSERT_EQ(p.map.entities.count, 2);
    EXPECT_EQ(p.Value(0, "classname"), "worldspawn");
    EXPECT_EQ(p.Value(0, "after"), "yes");
    EXPECT_EQ(p.Entity(0).pairs.count, 2);
    EXPECT_EQ(p.Entity(0).brushes.count, 1);
    EXPECT_EQ(p.Value(1, "c"), "3");
}

TEST(FrontendParser, MalformedEntitiesAndTheirMessages)
{
    // A syntax error fails the whole map. The entities before it stay in
    // the store, the one cut off does not; nothing of it may be compiled.
    const std::string failed = "Compilation failed...\n";
    const std::string side = kSide;  // one whole side line
    struct Case {
        std::string text;
        std::string log;  // behind "FILE:"; empty for none
        bool ok;
        int entities;
        int pairsInLast;
    } cases[] = {
        {"}\n", "1: error: expected { to begin an entity, got \"}\"", false, 0, 0},
        {"{ \"a\" \"1\" }\nword { }\n", "2: error: expected { to begin an entity, got \"word\"", false, 1, 1},
        // An empty quoted string is a stray token like any other.
        {"{ } \"\" { }\n", "1: error: expected { to begin an entity, got \"\"", false, 1, 0},
        {"{ \"a\" \"1\" \"b\" \"2\"", "1: error: end of file inside the entity that begins at line 1", false, 0, 0},
        {"{ \"a\" \"1\" \"b\"", "1: error: end of file inside the entity that begins at line 1", false, 0, 0},
        {"{ }\n{\n", "2: error: end of file inside the entity that begins at line 2", false, 1, 0},
        {"{ \"a\" \"1\" }\n{ \"b\" \"2\" /* open\n}\n", "2: error: the comment that begins here is not closed", false,
         1, 1},
        // A side line without its newline at the end of the input.
        {"{\n{\n( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t 0 0 0 1 1 0 0 5",
         "3: error: end of file inside the brush that begins at line 2", false, 0, 0},
        {"{\n{\n" + side, "3: error: end of file inside the brush that begins at line 2", false, 0, 0},
        // A brush not closed where the next one begins.
        {"{\n{\n" + side + "{\n" + side + "}\n}\n",
         "4: error: the brush that begins at line 2 is not closed before this {", false, 0, 0},
        {"{\n{\n" + side + "\"key\" \"value\"\n}\n}\n",
         "4: error: expected a side or } in the brush that begins at line 2, got \"key\"", false, 0, 0},
        // An entity not closed where the next one begins.
        {"{\n\"a\" \"1\"\n{\n\"b\" \"2\"\n}\n",
         "3: error: the entity that begins at line 1 is not closed before this {", false, 0, 0},
        {"{\n{\n{\n" + side + "}\n}\n", "2: error: stray {: a brush, a patch or a named block must follow it, not {",
         false, 0, 0},
        {"{\n\"a\" \"1\"\n{ }\n}\n", "3: error: stray {: a brush, a patch or a named block must follow it, not }",
         false, 0, 0},
        {"{\n" + side + "}\n", "2: error: brush side outside a brush: a { is missing before it", false, 0, 0},
        {"{\n\"a\"\n}\n{ }\n", "3: error: the key \"a\" has no value", false, 0, 0},
        // The numeric keys this toolchain reads hold numbers only.
        {"{\n\"origin\" \"64 6x4 24\"\n}\n", "2: error: the \"origin\" key needs 3 numbers, got \"64 6x4 24\"", false,
         0, 0},
        {"{\n\"origin\" \"-16.0.5 0 0\"\n}\n", "2: error: the \"origin\" key needs 3 numbers, got \"-16.0.5 0 0\"",
         false, 0, 0},
        {"{\n\"origin\" \"1 2\"\n}\n", "2: error: the \"origin\" key needs 3 numbers, got \"1 2\"", false, 0, 0},
        {"{\n\"origin\" \"1 2 3 4\"\n}\n", "2: error: the \"origin\" key needs 3 numbers, got \"1 2 3 4\"", false, 0,
         0},
        {"{\n\"origin\"\n\"\"\n}\n", "3: error: the \"origin\" key needs 3 numbers, got \"\"", false, 0, 0},
        {"{\n\"angles\" \"0 x 0\"\n}\n", "2: error: the \"angles\" key needs 3 numbers, got \"0 x 0\"", false, 0, 0},
        {"{\n\"angle\" \"90 0\"\n}\n", "2: error: the \"angle\" key needs a number, got \"90 0\"", false, 0, 0},
        {"{\n\"modelscale\" \"1e\"\n}\n", "2: error: the \"modelscale\" key needs a number, got \"1e\"", false, 0,
         0},
        // Editors write tiny angles in exponent form.
        {"{\n\"angle\" \"-1.4033e-014\"\n}\n", "", true, 1, 1},
        {"{\n\"origin\" \"" + std::string(1, '1').append(40, '0') + " 0 0\"\n}\n",
         "2: error: the \"origin\" key needs 3 numbers, got \"1" + std::string(40, '0') + " 0 0\"", false, 0, 0},
        {"{ \"origin\" \" -8 16.5  .5 \" \"angle\" \"-90\" \"angles\" \"0 90. 0\" \"modelscale\" \"2\" "
         "\"Origin\" \"not a key this toolchain reads\" }",
         "", true, 1, 5},
        // A quoted brace counts as a brace.
        {"\"{\" \"a\" \"1\" \"}\"", "", true, 1, 1},
        // Blanks and comments behind the last entity end the map cleanly.
        {"{ \"a\" \"1\" }\n// done\n\n", "", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedMap p(c.text);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.log, c.log.empty() ? "" : std::string(CStr(p.fileName)) + ":" + c.log + "\n" + failed);
        ASSERT_EQ(p.map.entities.count, c.entities);
        if (c.entities > 0) {
            EXPECT_EQ(p.map.entities.Last().pairs.count, c.pairsInLast);
        }
    }
}

TEST(FrontendParser, KeyHashAndBucketChains)
{
    // Signed characters times (index + 473), summed in 32 bits.
    EXPECT_EQ(TextHash("", 0), 0);
    EXPECT_EQ(TextHash("a", 1), 97 * 473);
    EXPECT_EQ(TextHash("ab", 2), 97 * 473 + 98 * 474);
    EXPECT_EQ(TextHash("\xff", 1), -473);
    EXPECT_EQ(TextHash("\x80z", 2), -128 * 473 + 122 * 474);
    std::string longText(20000000, '\x7f');  // sum wraps past 2^31
    int64_t sum = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(longText.size()); ++i)
        sum += 127 * (i + 473);
    EXPECT_EQ(TextHash(longText.data(), static_cast<int32_t>(longText.size())), static_cast<int32_t>(static_cast<uint32_t>(sum)));

    // Keys of one hash (+1, -2, +1 on three characters keeps the sum):
    // each still finds its own pair.
    const std::vector<std::string> sameBucket = {"abc", "b`d", "c^e", "d\\f"};
    for (const std::string& k : sameBucket)
        ASSERT_EQ(TextHash(k.data(), 3), TextHash("abc", 3)) << k;
    MapEntity e;
    for (size_t i = 0; i < sameBucket.size(); ++i) {
        CString key = MakeOwningCopy(sameBucket[i].c_str());
        CString value = MakeOwningCopy(std::to_string(i).c_str());
        SetKeyValue(e, key, value);
    }
    ASSERT_EQ(e.pairs.count, 4);
    for (size_t i = 0; i < sameBucket.size(); ++i) {
        const CString* v = GetKeyValue(e, sameBucket[i].c_str());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Text(*v), std::to_string(i));
    }
    // Replacing keeps the place; a value may come from the entity itself.
    CString key = MakeOwningCopy(sameBucket[1].c_str());
    SetKeyValue(e, key, *GetKeyValue(e, sameBucket[3].c_str()));
    SetKeyValue(e, key, *GetKeyValue(e, sameBucket[1].c_str()));
    EXPECT_EQ(e.pairs.count, 4);
    EXPECT_EQ(Text(e.pairs[1].value), "3");
    EXPECT_TRUE(e.pairs[1].value.ownsStorage);
    EXPECT_EQ(GetKeyValue(e, "absent"), nullptr);
}

TEST(FrontendParser, ParseVectorCounts)
{
    struct Case {
        const char* text;
        int count;
        float values[3];
    } cases[] = {
        {"1 2 3", 3, {1, 2, 3}},
        {"1 2", 2, {1, 2, 0}},
        {"1  2 3", 3, {1, 2, 2}},  // the blank after a blank starts a number too
        {"-8\t16.5\n4 99", 3, {-8, 16.5f, 4}},
        {"7", 1, {7, 0, 0}},
        {"1 2 ", 2, {1, 2, 0}},
        {"abc 5", 2, {0, 5, 0}},
        {"\n1 2 3", 0, {0, 0, 0}},
        {"", 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CString value = MakeOwningCopy(c.text);
        float out[3] = {0, 0, 0};
        EXPECT_EQ(ParseVector(value, out), c.count);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], c.values[i]);
    }
    CString none;
    float out[3] = {0, 0, 0};
    EXPECT_EQ(ParseVector(none, out), 0);

    // A number beyond single precision is an infinity, never an undefined
    // conversion; the flood skips such an origin.
    CString huge = MakeOwningCopy("1e40 -1e300 0");
    EXPECT_EQ(ParseVector(huge, out), 3);
    EXPECT_EQ(out[0], INFINITY);
    EXPECT_EQ(out[1], -INFINITY);
}

TEST(FrontendParser, WriteEntityTextLayout)
{
    ParsedMap p("{ \"classname\" \"worldspawn\" message \"a b\" }\n{ }\n");
    ASSERT_EQ(p.map.entities.count, 2);
    CString text = MakeOwningCopy("x");
    WriteEntityText(text, p.Entity(0));
    WriteEntityText(text, p.Entity(1));
    EXPECT_EQ(Text(text), "x{\n\"classname\" \"worldspawn\"\n\"message\" \"a b\"\n}\n{\n}\n");
}

TEST(FrontendParser, RandomBytesNeverBreakTheParser)
{
    std::mt19937 random(12345);
    // Bytes drawn mostly from the characters the grammar cares about, so
    // the parse gets deep into entities and brushes.
    const std::string alphabet = "{}()\"'/*\n \t0123456789.-fxe";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t size = random() % 600;
        for (size_t i = 0; i < size; ++i) {
            unsigned r = random();
            text += (r & 1) ? static_cast<char>(r >> 8) : alphabet[(r >> 8) % alphabet.size()];
        }
        SCOPED_TRACE(round);
        ParsedMap p(text);
        ExpectUsableMap(p.map);
    }
}

TEST(FrontendParser, MapCutAtEveryByteStaysUsable)
{
    const std::string full = "{\n\"classname\" \"worldspawn\"\n{\n"
                             "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) \"base/floor\" 16 8 0.5 1 1 0 0\n"
                             "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) base/wall 0 0 0 1 1 4 1 // end\n"
                             "}\n{\npatchDef2\n{\n( 1 )\n}\n}\n}\n"
                             "{\n\"origin\" \"1 2 3\"\n}\n";
    // Only a cut between the two entities or behind the second leaves a
    // map that may be compiled.
    const size_t secondStart = full.rfind('{');
    const size_t firstEnd = full.rfind('}', secondStart) + 1;
    const size_t secondEnd = full.size() - 1;
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        ParsedMap p(full.substr(0, cut));
        EXPECT_EQ(p.ok, (cut >= firstEnd && cut <= secondStart) || cut >= secondEnd);
        ExpectUsableMap(p.map);
        EXPECT_LE(p.map.entities.count, 2);
    }
}

TEST(FrontendParser, HostileTokensAndNumbers)
{
    const std::string digits40 = std::string(1, '1').append(40, '0');  // 1e40 written out
    const std::string bigToken(2 * 1024 * 1024, 'x');
    static const char kZeroText[] = "{ \"a\" \"b\0c\" }\n{ }";
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        {"letters for numbers", "{\n{\n( a b c ) ( d e f ) ( g h i ) t x y z w v q r\n}\n}\n"},
        {"1e40 in digits", "{\n{\n( 0 0 0 ) ( " + digits40 + " 0 0 ) ( 0 64 0 ) t " + digits40 + " -" + digits40 +
                               " " + digits40 + " " + digits40 + " 0." + std::string(45, '0') + "1 " + digits40 +
                               " -" + digits40 + "\n}\n\"origin\" \"" + digits40 + " 0 0\"\n}\n"},
        {"2 MB token as value", "{ \"k\" \"" + bigToken + "\" }\n"},
        {"2 MB bare token", bigToken},
        {"2 MB texture name", "{\n{\n( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) " + bigToken + " 0 0 0 1 1 0 0\n}\n}\n"},
        {"entity without close", "{\n\"a\" \"b\"\n{\n" + std::string(kSide)},
        {"zero bytes inside", std::string(kZeroText, sizeof kZeroText - 1)},
        {"unclosed quote", "{ \"a\" \"b"},
        {"only braces", std::string(10000, '{')},
        {"only closing", std::string(100, '}')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMap p(c.text);
        ExpectUsableMap(p.map);
    }
}

}  // namespace

// Brushes of editor groups, whatever the letter case of the class, end up
// at the end of the world's list in entity order; the groups keep their
// pairs, other entities keep their brushes, and planes and textures stay
// in the order the parser met them.
TEST(FrontendParser, GroupBrushesMoveToTheWorld)
{
    auto brush = [](const char* texture, int z) {
        return "{\n( 0 0 " + std::to_string(z) + " ) ( 64 0 " + std::to_string(z) + " ) ( 0 64 " +
               std::to_string(z) + " ) " + texture + " 0 0 0 1 1 0 0\n}\n";
    };
    ParsedMap p("{\n\"classname\" \"worldspawn\"\n" + brush("w", 0) + "}\n" +
                "{\n\"classname\" \"func_group\"\n" + brush("g1", 1) + brush("g2", 2) + "}\n" +
                "{\n\"classname\" \"func_door\"\n" + brush("d", 3) + "}\n" +
                "{\n\"classname\" \"FUNC_Group\"\n\"_layer\" \"east\"\n" + brush("g3", 4) + "}\n" +
                "{\n\"classname\" \"func_groups\"\n" + brush("x", 5) + "}\n" +
                "{\n\"targetname\" \"func_group\"\n" + brush("y", 6) + "}\n");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.map.entities.count, 6);
    ExpectUsableMap(p.map);

    auto textures = [&](int32_t entity) {
        std::string names;
        for (const MapBrush& b : p.Entity(entity).brushes)
            names += Text(p.map.textures.textures[b.sides[0].textureIndex].name) + " ";
        return names;
    };
    EXPECT_EQ(textures(0), "w g1 g2 g3 ");
    EXPECT_EQ(textures(1), "");
    EXPECT_EQ(textures(2), "d ");
    EXPECT_EQ(textures(3), "");
    EXPECT_EQ(textures(4), "x ");
    EXPECT_EQ(textures(5), "y ");
    EXPECT_EQ(p.Value(3, "_layer"), "east");
    EXPECT_EQ(p.Value(3, "classname"), "FUNC_Group");

    // Planes and textures in the order of the file, not of the world's list.
    const char* fileOrder[] = {"w", "g1", "g2", "d", "g3", "x", "y"};
    ASSERT_EQ(p.map.textures.textures.count, 7);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(Text(p.map.textures.textures[i].name), fileOrder[i]);
    ASSERT_EQ(p.map.planes.planes.count, 7);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(p.map.planes.planes[i].w, -static_cast<float>(i));
}
