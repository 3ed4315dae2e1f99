#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>

#include "map_parsedmap.h"
#include "orvalt/map/brushside.h"

namespace {

// 1e40 lies beyond the largest float, about 3.4e38, while a double still holds it.
const std::string kDigits1e40 = "1" + std::string(40, '0');
const std::string kDigits1e40Small = "0." + std::string(39, '0') + "1";  // 1e-40, a denormal

std::string OneBrush(const std::string& sideLines) { return "{\n{\n" + sideLines + "}\n}\n"; }

// Bit for bit, zero signs included: the vectors are the rule's arithmetic.
void ExpectBits(const Vec4& v, const float expected[4])
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(v[i]), std::bit_cast<uint32_t>(expected[i]))
            << "component " << i << ": " << v[i] << " instead of " << expected[i];
}

const BrushSide& OnlySide(const ParsedMap& p, int32_t i)
{
    return p.Entity(0).brushes[0].sides[i];
}

// One side of each facing and the axis each must take, as S and T.
struct Facing {
    const char* name;
    const char* points;
    float s[3], t[3];
};
const Facing kFacings[] = {
    {"floor", "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 )", {1, 0, 0}, {0, -1, 0}},
    {"ceiling", "( 0 0 0 ) ( 0 64 0 ) ( 64 0 0 )", {1, 0, 0}, {0, -1, 0}},
    {"wall facing +x", "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 )", {0, 1, 0}, {0, 0, -1}},
    {"wall facing -x", "( 0 0 0 ) ( 0 0 64 ) ( 0 64 0 )", {0, 1, 0}, {0, 0, -1}},
    {"wall facing +y", "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 )", {1, 0, 0}, {0, 0, -1}},
    {"wall facing -y", "( 0 0 0 ) ( 64 0 0 ) ( 0 0 64 )", {1, 0, 0}, {0, 0, -1}},
    // Equal x and y: the x walls come first.
    {"45-degree wall between +x and +y", "( 0 0 0 ) ( 0 0 64 ) ( 64 -64 0 )", {0, 1, 0}, {0, 0, -1}},
    {"45-degree wall between -x and -y", "( 0 0 0 ) ( 64 -64 0 ) ( 0 0 64 )", {0, 1, 0}, {0, 0, -1}},
    // Equal x and z: the floor and ceiling come first.
    {"45-degree slope", "( 0 0 0 ) ( 0 64 0 ) ( 64 0 -64 )", {1, 0, 0}, {0, -1, 0}},
    {"wall nearer +y than +x", "( 0 0 0 ) ( 0 0 64 ) ( 64 -48 0 )", {1, 0, 0}, {0, 0, -1}},
};

int Nonzero(const float v[3]) { return v[0] != 0 ? 0 : (v[1] != 0 ? 1 : 2); }

// The rule: both axis vectors turn in the plane of the indices of S and T,
// then each is divided by its scale; the offset goes in w.
void RuleVector(const Facing& f, bool isT, float sine, float cosine, float scale, float offset, float out[4])
{
    const int s = Nonzero(f.s), t = Nonzero(f.t);
    float v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        v[i] = isT ? f.t[i] : f.s[i];
    const float a = v[s], b = v[t];
    v[s] = cosine * a - sine * b;
    v[t] = sine * a + cosine * b;
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] / scale;
    out[3] = offset;
}

std::string Number(float value)
{
    std::ostringstream text;
    text << std::setprecision(9) << value;
    return text.str();
}

TEST(FrontendBrushSide, TextureVectorsProjectFromTheNearestAxisAsEditorsDo)
{
    struct Rotation {
        const char* degrees;
        float sine, cosine;
    };
    const double radians30 = 30.0 * M_PI / 180.0;
    const Rotation rotations[] = {
        {"0", 0, 1},
        {"90", 1, 0},
        {"-90", -1, 0},
        {"180", 0, -1},
        {"270", -1, 0},
        {"450", 1, 0},
        {"-630", 1, 0},
        {"-180", 0, -1},
        {"30", static_cast<float>(std::sin(radians30)), static_cast<float>(std::cos(radians30))},
    };
    struct Placement {
        float offsetS, offsetT, scaleS, scaleT;
        float usedS, usedT;  // the scales divided by: 0 counts as 1
    };
    const Placement placements[] = {
        {0, 0, 1, 1, 1, 1},
        {16, -8, 0.5f, 2, 0.5f, 2},
        {3.5f, 100, 2, 0.5f, 2, 0.5f},
        {-7, 0.25f, 0, 0, 1, 1},
        {0, 0, -1, 1, -1, 1},  // mirrored
    };
    for (const Rotation& r : rotations) {
        for (const Placement& pl : placements) {
            const std::string placement = Number(pl.offsetS) + " " + Number(pl.offsetT) + " " + r.degrees + " " +
                                          Number(pl.scaleS) + " " + Number(pl.scaleT) + " 0 0\n";
            std::string lines;
            for (const Facing& f : kFacings)
                lines += std::string(f.points) + " t " + placement;
            ParsedMap p(OneBrush(lines));
            EXPECT_EQ(p.log, "");
            ASSERT_EQ(p.Entity(0).brushes.count, 1);
            ASSERT_EQ(p.Entity(0).brushes[0].sides.count, static_cast<int32_t>(std::size(kFacings)));
            for (size_t i = 0; i < std::size(kFacings); ++i) {
                const Facing& f = kFacings[i];
                SCOPED_TRACE(std::string(f.name) + " " + placement);
                float s[4], t[4];
                RuleVector(f, false, r.sine, r.cosine, pl.usedS, pl.offsetS, s);
                RuleVector(f, true, r.sine, r.cosine, pl.usedT, pl.offsetT, t);
                ExpectBits(OnlySide(p, static_cast<int32_t>(i)).textureS, s);
                ExpectBits(OnlySide(p, static_cast<int32_t>(i)).textureT, t);
            }
        }
    }
}

// The same rule written out, for a few sides, as a designer would check it
// on the grid; with the guards that keep vectors finite.
TEST(FrontendBrushSide, TextureVectorsOfKnownSides)
{
    const std::string floor = "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t ";
    const std::string wallX = "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) t ";
    const std::string wallY = "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) t ";
    const float s30 = static_cast<float>(std::sin(M_PI / 6)), c30 = static_cast<float>(std::cos(M_PI / 6));
    struct Case {
        std::string name, line;
        float s[4], t[4];
    } cases[] = {
        {"floor with offsets", floor + "16 8 0 1 1 0 0", {1, 0, 0, 16}, {0, -1, 0, 8}},
        {"wall facing x, scales 2 0.5", wallX + "3 4 0 2 0.5 0 0", {0, 0.5f, 0, 3}, {0, 0, -2, 4}},
        {"wall facing y turned 90", wallY + "0 0 90 1 1 0 0", {0, 0, 1, 0}, {1, 0, 0, 0}},
        {"wall facing y turned -90", wallY + "0 0 -90 1 1 0 0", {0, 0, -1, 0}, {-1, 0, 0, 0}},
        {"floor turned 30", floor + "0 0 30 1 1 0 0", {c30, s30, 0, 0}, {s30, -c30, 0, 0}},
        {"floor mirrored", floor + "0 0 0 -1 1 0 0", {-1, 0, 0, 0}, {0, -1, 0, 0}},
        {"scale whose reciprocal overflows", floor + "0 0 0 " + kDigits1e40Small + " 1 0 0", {1, 0, 0, 0},
         {0, -1, 0, 0}},
        {"placement beyond float", floor + kDigits1e40 + " -" + kDigits1e40 + " " + kDigits1e40 + " " + kDigits1e40 +
                                       " 1 0 0",
         {1, 0, 0, 0}, {0, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMap p(OneBrush(c.line + "\n"));
        EXPECT_EQ(p.log, "");
        ASSERT_EQ(p.Entity(0).brushes.count, 1);
        ASSERT_EQ(p.Entity(0).brushes[0].sides.count, 1);
        const BrushSide& side = OnlySide(p, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(side.textureS[i], c.s[i]) << "S " << i;
            EXPECT_EQ(side.textureT[i], c.t[i]) << "T " << i;
        }
    }
}

TEST(FrontendBrushSide, PlanesAndTexturesDeduplicate)
{
    ParsedMap p(OneBrush("( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t 0 0 0 1 1 0 0\n"
                         "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) t 0 0 0 1 1 1 0\n"
                         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) t 0 0 0 1 1 0 4\n"
                         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) T 0 0 0 1 1 0 0\n"
                         "( 0 0 8 ) ( 64 0 8 ) ( 0 64 8 ) \"t\" 0 0 0 1 1 2 0\n"
                         "}\n{\n"
                         "( 0 0 0 ) ( 0 64 0 ) ( 64 0 0 ) t 0 0 0 1 1 0 0\n"
                         "( 10 10 0 ) ( 74 10 0 ) ( 10 74 0 ) t 0 0 0 1 1 0 0\n"));
    EXPECT_EQ(p.log, "");
    ASSERT_EQ(p.Entity(0).brushes.count, 2);
    const Array<BrushSide>& a = p.Entity(0).brushes[0].sides;
    const Array<BrushSide>& b = p.Entity(0).brushes[1].sides;
    ASSERT_EQ(a.count, 5);
    ASSERT_EQ(b.count, 2);

    // Content flags 0 and 1 share one texture; surface flags, the name's
    // case and other content flags make new ones.
    const Array<Texture>& textures = p.map.textures.textures;
    EXPECT_EQ(a[0].textureIndex, a[1].textureIndex);
    EXPECT_EQ(textures[a[0].textureIndex].contentFlags, 1);
    EXPECT_EQ(textures[a[0].textureIndex].surfaceFlags, 0);
    EXPECT_NE(a[2].textureIndex, a[0].textureIndex);
    EXPECT_EQ(textures[a[2].textureIndex].surfaceFlags, 4);
    EXPECT_NE(a[3].textureIndex, a[2].textureIndex);
    EXPECT_NE(a[3].textureIndex, a[0].textureIndex);
    EXPECT_EQ(textures[a[4].textureIndex].contentFlags, 3);
    EXPECT_EQ(b[0].textureIndex, a[0].textureIndex);
    EXPECT_EQ(textures.count, 4);
    for (const Texture& t : textures) {
        EXPECT_EQ(t.width, 256);
        EXPECT_EQ(t.height, 256);
        EXPECT_TRUE(t.name.ownsStorage);
    }

    // The same plane from other points is shared; the opposite one is not.
    EXPECT_EQ(a[2].planeIndex, a[3].planeIndex);
    EXPECT_EQ(b[1].planeIndex, a[0].planeIndex);
    EXPECT_NE(b[0].planeIndex, a[0].planeIndex);
    EXPECT_EQ(p.map.planes.planes.count, 5);
    const Plane& raised = p.map.planes.planes[a[4].planeIndex];
    EXPECT_NEAR(raised.z, 1.0f, 1e-6f);
    EXPECT_NEAR(raised.w, -8.0f, 1e-5f);  // negated distance
}

// Lines are counted from 1, as an editor shows them; the bad word is the
// last of its line in one case, in the middle in the others.
TEST(FrontendBrushSide, MessagesNameTheLineAsEditorsCountIt)
{
    // Six complete lines, so that the line under test is the seventh.
    const std::string head = "// a map\n"                           // 1
                             "{\n"                                   // 2
                             "\"classname\" \"worldspawn\"\n"        // 3
                             "{\n"                                   // 4
                             "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) a 0 0 0 1 1 0 0\n"   // 5
                             "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) b 0 0 0 1 1 0 0\n";  // 6
    const std::string tail = "}\n}\n";
    struct Case {
        const char* line7;
        const char* message;
    } cases[] = {
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 zero 0 1 1 0 0\n", "Lex: on line 7 expected float, got zero.\n\n"},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 one\n", "Lex: on line 7 expected int, got one.\n\n"},
        {"( 0 0 0 ) ( 0 0 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", "ParseBrush: line 7, degenerate side skipped.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line7);
        ParsedMap p(head + c.line7 + tail);
        // A bad number or a skipped side is reported but does not fail the parse.
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.log, c.message);
    }
}

TEST(FrontendBrushSide, DegenerateSidesAreLeftOut)
{
    const std::string tiny = "0.00000000000000000001";  // cross product underflows
    ParsedMap p("{\n"
                "{\n"
                "( 0 0 0 ) ( 64 0 0 ) ( 128 0 0 ) collinear 0 0 0 1 1 0 0\n"  // 3
                "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) good 0 0 0 1 1 0 0\n"        // 4
                "( 5 5 5 ) ( 5 5 5 ) ( 5 5 5 ) coincident 0 0 0 1 1 0 0\n"   // 5
                "( 0 0 0 ) ( " +
                kDigits1e40 + " 0 0 ) ( 0 64 0 ) huge 0 0 0 1 1 0 0\n"  // 6
                              "( 0 0 0 ) ( " +
                tiny + " 0 0 ) ( 0 " + tiny + " 0 ) tiny 0 0 0 1 1 0 0\n"  // 7
                                              "}\n"
                                              "{\n"
                                              "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) only x y 0 1 1 0 0\n"  // 10
                                              "}\n"
                                              "}\n");
    EXPECT_EQ(p.log,
              "ParseBrush: line 3, degenerate side skipped.\n"
              "ParseBrush: line 5, degenerate side skipped.\n"
              "ParseBrush: line 6, degenerate side skipped.\n"
              "ParseBrush: line 7, degenerate side skipped.\n"
              "ParseBrush: line 10, degenerate side skipped.\n"
              // The rest of a degenerate line is still read.
              "Lex: on line 10 expected float, got x.\n\n"
              "Lex: on line 10 expected float, got y.\n\n");
    ASSERT_EQ(p.map.entities.count, 1);
    // The brush left without sides is dropped.
    ASSERT_EQ(p.Entity(0).brushes.count, 1);
    ASSERT_EQ(p.Entity(0).brushes[0].sides.count, 1);
    // Neither plane nor texture of a skipped side enters the tables.
    EXPECT_EQ(p.map.planes.planes.count, 1);
    // The collinear side comes first in the text, so finding "good" at index 0 shows that the
    // skipped side took no slot.
    ASSERT_EQ(p.map.textures.textures.count, 1);
    EXPECT_EQ(Text(p.map.textures.textures[0].name), "good");
}

// After the content flags the remainder of the line is dropped, whatever it holds. Were it not,
// the leftovers would be taken for the start of the next side, and the count of six or the order
// of the planes would change.
TEST(FrontendBrushSide, SideLineEndsWhereItsTokensEnd)
{
    // The six faces of a cube of 64 units. Their order matters, because the checks below expect an
    // x plane at index 0 and a z plane at index 4.
    const std::string box[6] = {
        "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 )", "( 64 0 0 ) ( 64 0 64 ) ( 64 64 0 )", "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 )",
        "( 0 64 0 ) ( 64 64 0 ) ( 0 64 64 )", "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 )", "( 0 0 64 ) ( 0 64 64 ) ( 64 0 64 )",
    };
    struct Case {
        const char* name;
        const char* tail;  // after the points
        const char* rejectedFlag;  // the content flags' text when not an integer
    } cases[] = {
        {"eleven tokens", " t 0 0 0 1 1 0 0\n", nullptr},
        {"extra integers and a comment", " t 0 0 0 1 1 0 0 0 0 // ( 1 2 3 ) t\n", nullptr},
        // The comment's newline does not end the content flags' line.
        {"comment before the content flags", " t 0 0 0 1 1 0 // c\n0 junk\n", nullptr},
        {"float as content flags", " t 0 0 0 1 1 0 0.5\n", "0.5"},
        {"quoted content flags", " t 0 0 0 1 1 0 \"0\"\n", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines;
        for (const std::string& points : box)
            lines += points + c.tail;
        ParsedMap p(OneBrush(lines));
        // Side i stands on line 2 + i; the rejected token ends its line,
        // so the lexer has counted that newline when the message is written.
        std::string log;
        for (int i = 0; c.rejectedFlag && i < 6; ++i)
            log += "Lex: on line " + std::to_string(3 + i) + " expected int, got " + c.rejectedFlag + ".\n\n";
        EXPECT_EQ(p.log, log);
        ASSERT_EQ(p.Entity(0).brushes.count, 1);
        const Array<BrushSide>& sides = p.Entity(0).brushes[0].sides;
        ASSERT_EQ(sides.count, 6);
        // In file order: the first side faces -x or +x, the fifth z.
        EXPECT_NEAR(std::fabs(p.map.planes.planes[sides[0].planeIndex].x), 1.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(p.map.planes.planes[sides[4].planeIndex].z), 1.0f, 1e-6f);
        // Every case ends at 1: the flags are either 0 or rejected and read as 0, and bit 1 is
        // then set.
        for (const BrushSide& s : sides)
            EXPECT_EQ(p.map.textures.textures[s.textureIndex].contentFlags, 1);
    }
}

TEST(FrontendBrushSide, WrongNumberTypesReadAsZero)
{
    ParsedMap p(OneBrush("( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t 0 0 0 1 1 7 0.5 0\n"  // 3
                         "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) t abc 2 0 1 1 -3 99999999999\n"      // 4
                         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) t 1 \"2\" 0 1 1 4 - // x\n"));  // 5
    EXPECT_EQ(p.log,
              "Lex: on line 3 expected int, got 0.5.\n\n"
              "Lex: on line 4 expected float, got abc.\n\n"
              "Lex: on line 5 expected float, got 2.\n\n");
    const Array<BrushSide>& sides = p.Entity(0).brushes[0].sides;
    ASSERT_EQ(sides.count, 3);
    const Array<Texture>& textures = p.map.textures.textures;
    EXPECT_EQ(textures[sides[0].textureIndex].surfaceFlags, 0);
    EXPECT_EQ(textures[sides[0].textureIndex].contentFlags, 7);
    // Integers saturate to 32 bits; the content flags always carry bit 1.
    EXPECT_EQ(textures[sides[1].textureIndex].surfaceFlags, INT32_MAX);
    EXPECT_EQ(textures[sides[1].textureIndex].contentFlags, -3);
    EXPECT_EQ(sides[1].textureS.w, 0.0f);
    EXPECT_EQ(sides[1].textureT.w, 2.0f);
    // A lone "-" is an integer token of value 0; a quoted number is no number.
    EXPECT_EQ(textures[sides[2].textureIndex].surfaceFlags, 0);
    EXPECT_EQ(textures[sides[2].textureIndex].contentFlags, 5);
    EXPECT_EQ(sides[2].textureS.w, 1.0f);
    EXPECT_EQ(sides[2].textureT.w, 0.0f);
}

}  // namespace
