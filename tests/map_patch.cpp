// patchDef2 blocks: the control grid as stored, its texture, what a
// malformed block does to the rest of the map, and the world's share of
// func_group patches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_parsedmap.h"

namespace {

// One brush with a single side, closed by its own brace. It uses the texture name that PatchBlock
// writes, so a test can tell whether wall and patch end up with the same texture entry.
const char* kWall = "{\n( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) base/curve 0 0 0 1 1 0 0\n}\n";

// A well-formed block whose point (g, k) is (g, k, tag) with texture
// coordinates (g / 2, k / 4), so any misplaced point shows.
std::string PatchBlock(int w, int h, float tag)
{
    // The size line is the fifth line of the block and the groups start on the seventh, one group
    // to a line. A 3x3 block is therefore 12 lines long, which the expected line numbers below
    // depend on.
    std::string text = "{\npatchDef2\n{\nbase/curve\n( " + std::to_string(w) + " " + std::to_string(h) + " 0 0 0 )\n(\n";
    char point[96];
    for (int g = 0; g < w; ++g) {
        // Each group holds the points of one column: g runs over the width and k over the height.
        // This is the transpose of the stored order, where the points of one k lie next to each
        // other.
        text += "( ";
        for (int k = 0; k < h; ++k) {
            // With g = 1, k = 2 and tag 3 this writes "( 1 2 3 0.5 0.5 ) ". The tag lands in z,
            // which lets a test identify a whole patch by its first point.
            snprintf(point, sizeof point, "( %d %d %g %g %g ) ", g, k, tag, g * 0.5, k * 0.25);
            text += point;
        }
        text += ")\n";
    }
    return text + ")\n}\n}\n";
}

std::string World(const std::string& items) { return "{\n\"classname\" \"worldspawn\"\n" + items + "}\n"; }

// Counts newlines, so for a text that ends in one, the result plus 1 is the line on which the next
// appended text begins.
int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Width 5 and height 3 differ on purpose: in a square grid, swapped sizes would go unnoticed. The
// z values are written as 10 k + g, so each of the 15 points has its own.
TEST(ParsePatch, GridIsStoredInRowsOfItsWidth)
{
    // Comments and line breaks may stand anywhere inside the block.
    const std::string text = World(std::string(kWall) +
                                   "{ // a curve\npatchDef2 {\nbase/curve // texture\n( 5\n3 0 0 0 )\n(\n"
                                   "( ( 0 0 0 0 0 ) ( 0 1 10 0 1 ) ( 0 2 20 0 2 ) )\n"
                                   "( ( 1 0 1 1 0 ) // first row\n ( 1 1 11 1 1 ) ( 1 2 21 1 2 ) )\n"
                                   "( ( 2 0 2 2 0 ) ( 2 1 12 2 1 ) ( 2 2 22 2 2 ) )\n"
                                   "( ( 3 0 3 3 0 ) ( 3 1 13 3 1 ) ( 3 2 23 3 2 ) )\n"
                                   "( ( 4 0 4 4 0 ) ( 4 1 14 4 1 ) ( 4 2 24 4 2 ) )\n"
                                   ")\n}\n}\n");
    ParsedMap p(text);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log, "");
    ASSERT_EQ(p.map.entities.count, 1);
    const MapEntity& world = p.Entity(0);
    EXPECT_EQ(world.brushes.count, 1);
    ASSERT_EQ(world.patches.count, 1);
    const MapPatch& patch = world.patches[0];
    EXPECT_EQ(patch.width, 5);
    EXPECT_EQ(patch.height, 3);
    // The loops below index up to 2 * 5 + 4 = 14, so a wrong count has to stop the test here.
    ASSERT_EQ(patch.points.count, 15);
    // The k-th point of the g-th group is (g, k, 10 k + g), at k * W + g.
    for (int k = 0; k < 3; ++k) {
        for (int g = 0; g < 5; ++g) {
            // The point written as "( 1 2 21 1 2 )" has g = 1 and k = 2, so it must be found at 2
            // * 5 + 1 = 11 with z = 21.
            const PatchPoint& point = patch.points[k * 5 + g];
            EXPECT_EQ(point.position.x, static_cast<float>(g)) << g << "," << k;
            EXPECT_EQ(point.position.y, static_cast<float>(k)) << g << "," << k;
            EXPECT_EQ(point.position.z, static_cast<float>(10 * k + g)) << g << "," << k;
            // The text gives no w; the parser has to fill in 1.
            EXPECT_EQ(point.position.w, 1.0f);
            EXPECT_EQ(point.s, static_cast<float>(g));
            EXPECT_EQ(point.t, static_cast<float>(k));
        }
    }
    // The wall with default flags and the patch share one texture.
    ASSERT_EQ(p.map.textures.textures.count, 1);
    EXPECT_EQ(patch.textureIndex, world.brushes[0].sides[0].textureIndex);
    EXPECT_EQ(p.map.textures.textures[0].surfaceFlags, 0);
    // The wall's line ends in 0 0, yet the stored entry has content flags 1. The patch names no
    // flags at all, so it must arrive at the same pair to share the entry.
    EXPECT_EQ(p.map.textures.textures[0].contentFlags, 1);
}

TEST(ParsePatch, WallWithOtherFlagsKeepsItsOwnTexture)
{
    // Same texture name as the patch, but the side line ends in 4 0 instead of 0 0. Entries are
    // told apart by name and flags together, hence two of them.
    ParsedMap p(World("{\n( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) base/curve 0 0 0 1 1 4 0\n}\n" + PatchBlock(3, 3, 0)));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.Entity(0).patches.count, 1);
    EXPECT_EQ(p.map.textures.textures.count, 2);
    EXPECT_NE(p.Entity(0).patches[0].textureIndex, p.Entity(0).brushes[0].sides[0].textureIndex);
}

TEST(ParsePatch, EverySizeFromThreeToThirtyOneIsKept)
{
    // Takes both limits, 3 and 31, in each direction and one width between them. The largest grid
    // has 31 * 31 = 961 points.
    for (int w : {3, 17, 31}) {
        for (int h : {3, 31}) {
            ParsedMap p(World(PatchBlock(w, h, 1)));
            ASSERT_EQ(p.Entity(0).patches.count, 1) << w << "x" << h << p.log;
            EXPECT_EQ(p.Entity(0).patches[0].points.count, w * h);
            EXPECT_EQ(p.log, "");
        }
    }
}

struct BadPatch {
    const char* name;
    std::string block;  // starts with the block's "{" on its own line
    const char* what;   // the reason the message names
};

std::string Block(const char* header, const std::string& groups)
{
    return "{\npatchDef2\n{\nbase/curve\n" + std::string(header) + "\n(\n" + groups + ")\n}\n}\n";
}

// A full group for height 3. Repeating it gives groups at identical positions, which the parser
// accepts, since only the counts matter to these cases.
const std::string kGroup3 = "( ( 0 0 0 0 0 ) ( 0 1 0 0 1 ) ( 0 2 0 0 2 ) )\n";

TEST(ParsePatch, MalformedBlocksAreReportedAtTheirLineAndSkipped)
{
    // The size is judged before any points are counted: the 3x33 case has only 3 points in a
    // group, yet the message is about the size. Groups are numbered from 1 in the messages, so
    // "group 3 has 2 of 3" means the last one.
    const std::vector<BadPatch> cases = {
        {"even width", Block("( 4 3 0 0 0 )", kGroup3 + kGroup3 + kGroup3 + kGroup3), "size 4x3 is not odd from 3 to 31"},
        {"even height", Block("( 3 2 0 0 0 )", kGroup3 + kGroup3 + kGroup3), "size 3x2 is not odd from 3 to 31"},
        {"size 1", Block("( 1 3 0 0 0 )", kGroup3), "size 1x3 is not odd from 3 to 31"},
        {"size 33", Block("( 3 33 0 0 0 )", kGroup3 + kGroup3 + kGroup3), "size 3x33 is not odd from 3 to 31"},
        {"3x3 header, 8 points", Block("( 3 3 0 0 0 )", kGroup3 + kGroup3 + "( ( 2 0 0 0 0 ) ( 2 1 0 0 1 ) )\n"),
         "too few points: group 3 has 2 of 3"},
        {"3x3 header, two groups", Block("( 3 3 0 0 0 )", kGroup3 + kGroup3), "too few points: 2 of 3 groups"},
        {"3x3 header, 10 points",
         Block("( 3 3 0 0 0 )", kGroup3 + "( ( 1 0 0 0 0 ) ( 1 1 0 0 1 ) ( 1 2 0 0 2 ) ( 1 3 0 0 3 ) )\n" + kGroup3),
         "too many points: group 2 has more than 3"},
        {"3x3 header, four groups", Block("( 3 3 0 0 0 )", kGroup3 + kGroup3 + kGroup3 + kGroup3),
         "too many points: more than 3 groups"},
        {"missing parenthesis", Block("( 3 3 0 0 0 )", kGroup3 + "( ( 1 0 0 0 0 ) ( 1 1 0 0 1  ( 1 2 0 0 2 ) )\n" + kGroup3),
         "expected ) after a point, got \"(\""},
        {"missing texture", "{\npatchDef2\n{\n( 3 3 0 0 0 )\n(\n" + kGroup3 + kGroup3 + kGroup3 + ")\n}\n}\n",
         "missing texture name"},
    };
    for (const BadPatch& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad block sits between a valid patch and a brush; all that is
        // around it is read as if it were not there.
        const std::string before = "{\n\"classname\" \"worldspawn\"\n" + PatchBlock(3, 3, 1);
        // The patch behind the bad block has another width and tag than the one before it, so the
        // checks can tell which of them survived and in what order.
        const std::string text = before + c.block + PatchBlock(5, 3, 2) + kWall + "\"after\" \"yes\"\n}\n" +
                                 "{\n\"classname\" \"info_null\"\n}\n";
        ParsedMap p(text);
        ASSERT_TRUE(p.ok);
        const int line = LineCount(before) + 1;
        // Comparing the whole log also proves that the rest of a bad block causes no second
        // message, even when a parenthesis is missing: the skip ends at the block's closing brace.
        EXPECT_EQ(p.log, p.At(line) + "warning: " + c.what + "; patch skipped\n") << p.log;
        ASSERT_EQ(p.map.entities.count, 2);
        const MapEntity& world = p.Entity(0);
        ASSERT_EQ(world.patches.count, 2);
        EXPECT_EQ(world.patches[0].points[0].position.z, 1.0f);
        EXPECT_EQ(world.patches[1].width, 5);
        EXPECT_EQ(world.patches[1].points[0].position.z, 2.0f);
        EXPECT_EQ(world.brushes.count, 1);
        EXPECT_EQ(p.Value(0, "after"), "yes");
        EXPECT_EQ(p.Value(1, "classname"), "info_null");
    }
}

// A malformed number, or a patch left open where the next block begins,
// is no patch to skip: the whole map fails at the line of the fault.
TEST(ParsePatch, MalformedNumbersAndUnclosedBlocksFailTheMap)
{
    const std::string before = "{\n\"classname\" \"worldspawn\"\n" + PatchBlock(3, 3, 1);
    const int first = LineCount(before) + 1;  // the bad block's "{"
    const std::string point = "( ( 1 0 0 0 0 ) ( 1 1 0 0 1 ) ( 1 2 0 0 2 ) )\n";
    auto withPoint = [&](const std::string& bad) {
        return Block("( 3 3 0 0 0 )", kGroup3 + "( ( 1 0 0 0 0 ) ( 1 1 " + bad + " 0 1 ) ( 1 2 0 0 2 ) )\n" + kGroup3);
    };
    const std::string open = "{\npatchDef2\n{\nbase/curve\n( 3 3 0 0 0 )\n(\n" + kGroup3 + point + kGroup3 + ")\n}\n";
    struct Case {
        const char* name;
        std::string block;
        int line;  // of the message, from the bad block's "{"
        std::string message;
    } cases[] = {
        {"letter in a number", withPoint("x"), 8, "expected a number for z in a patch, got \"x\""},
        {"6x4 in a number", withPoint("6x4"), 8, "expected a number for z in a patch, got \"6x4\""},
        {"two points in a number", withPoint("-16.0.5"), 8, "expected a number for z in a patch, got \"-16.0.5\""},
        {"number too large", withPoint(std::string(50, '9')), 8,
         "number " + std::string(50, '9') + " for z in a patch is out of range"},
        {"letter in the size", Block("( 3 a 0 0 0 )", kGroup3 + kGroup3 + kGroup3), 5,
         "expected an integer for the height in a patch, got \"a\""},
        {"-1x6 in the size", Block("( -1x6 3 0 0 0 )", kGroup3 + kGroup3 + kGroup3), 5,
         "expected an integer for the width in a patch, got \"-1x6\""},
        {"missing } before the next block", open, 12,
         "the patch that begins at line " + std::to_string(first) + " is not closed before this {"},
        {"missing }} before the next block",
         "{\npatchDef2\n{\nbase/curve\n( 3 3 0 0 0 )\n(\n" + kGroup3 + point + kGroup3 + ")\n", 11,
         "the patch that begins at line " + std::to_string(first) + " is not closed before this {"},
        {"missing } before a side line", open + "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t 0 0 0 1 1 0 0\n}\n", 12,
         "the patch that begins at line " + std::to_string(first) + " is not closed before this ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMap p(before + c.block + PatchBlock(5, 3, 2) + kWall + "}\n");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.log, p.At(first + c.line - 1) + "error: " + c.message + "\nCompilation failed...\n");
    }
}

TEST(ParsePatch, BlockCutOffByTheEndOfTheFileFailsTheMap)
{
    const std::string whole = World(PatchBlock(3, 3, 1));
    // Cut inside the points, and right after the first closing brace.
    for (size_t cut : {whole.find("( 1 1"), whole.find(")\n}\n") + 4}) {
        SCOPED_TRACE(cut);
        const std::string text = whole.substr(0, cut);
        ParsedMap p(text);
        EXPECT_FALSE(p.ok);
        // The parser reports the last line that has text. A final newline does not open another
        // line, so the cuts give 10 and 13.
        const int last = LineCount(text) + (text.back() == '\n' ? 0 : 1);
        EXPECT_EQ(p.log, p.At(last) + "error: end of file inside the patch that begins at line 3\nCompilation failed...\n");
        // The patch was still open, so its entity was too, and an entity cut off never reaches the
        // store.
        EXPECT_EQ(p.map.entities.count, 0);
    }
}

TEST(ParsePatch, OtherBlocksAreUnsupported)
{
    // Only the name differs in kind from a readable patch block: patchDef3 is skipped whole with a
    // warning, and the map still parses.
    ParsedMap p(World("{\npatchDef3\n{\nbase/curve\n( 3 3 0 0 0 0 0 )\n}\n}\n"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.log, p.At(3) + "warning: unsupported block patchDef3 skipped\n");
    EXPECT_EQ(p.Entity(0).patches.count, 0);
}

TEST(ParsePatch, FuncGroupPatchesJoinTheWorldAfterItsOwn)
{
    // The tags 1 to 5 follow file order. The door's patch, tag 2, sits between the world's own and
    // the groups' patches to show that it is passed over, and the mixed-case class must count as a
    // group.
    const std::string text = World(PatchBlock(3, 3, 1)) + "{\n\"classname\" \"func_door\"\n" + PatchBlock(3, 3, 2) +
                             "}\n{\n\"classname\" \"FUNC_Group\"\n" + PatchBlock(3, 3, 3) + PatchBlock(5, 3, 4) +
                             "}\n{\n\"classname\" \"func_group\"\n" + PatchBlock(3, 5, 5) + "}\n";
    ParsedMap p(text);
    ASSERT_TRUE(p.ok);
    // The groups stay in the list as entities and lose only their patches, so the indices of later
    // entities do not shift.
    ASSERT_EQ(p.map.entities.count, 4);
    const MapEntity& world = p.Entity(0);
    ASSERT_EQ(world.patches.count, 4);
    const float tags[4] = {1, 3, 4, 5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(world.patches[i].points[0].position.z, tags[i]) << i;
    ASSERT_EQ(p.Entity(1).patches.count, 1);
    EXPECT_EQ(p.Entity(1).patches[0].points[0].position.z, 2.0f);
    EXPECT_EQ(p.Entity(2).patches.count, 0);
    EXPECT_EQ(p.Entity(3).patches.count, 0);
}

}  // namespace
