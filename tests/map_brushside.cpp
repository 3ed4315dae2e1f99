#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "map_parsedmap.h"
#include "orvalt/map/brushside.h"

namespace {

const std::string kDigits1e40 = "1" + std::string(40, '0');
const std::string kDigits1e40Small = "0." + std::string(39, '0') + "1";  // 1e-40, a denormal

std::string OneBrush(const std::string& sideLines) { return "{\n{\n" + sideLines + "}\n}\n"; }

void ExpectVec(const Vec4& v, float x, float y, float z, float w)
{
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
    EXPECT_NEAR(v.w, w, 1e-6f);
}

TEST(FrontendBrushSide, TextureVectorsFollowPlaneAndPlacement)
{
    const std::string floor = "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t ";
    const float s30 = 0.5f, c30 = std::sqrt(3.0f) / 2;
    const float s10 = static_cast<float>(std::sin(10.0)), c10 = static_cast<float>(std::cos(10.0));
    const float s4 = static_cast<float>(std::sin(-4.0)), c4 = static_cast<float>(std::cos(-4.0));
    struct Case {
        std::string name, line;
        float s[4], t[4];
    } cases[] = {
        {"floor with offsets", floor + "16 8 0 1 1 0 0", {1, 0, 0, 16}, {0, 1, 0, 8}},
        {"wall facing x", "( 0 0 0 ) ( 0 0 64 ) ( 0 64 0 ) t 3 4 0 1 1 0 0", {0, 1, 0, 3}, {0, 0, 1, 4}},
        {"wall facing y", "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) t 0 0 0 1 1 0 0", {1, 0, 0, 0}, {0, 0, 1, 0}},
        // Ties fall to x and y unless x or y is strictly largest.
        {"45-degree wall", "( 0 0 0 ) ( 0 0 64 ) ( 64 -64 0 ) t 0 0 0 1 1 0 0", {1, 0, 0, 0}, {0, 1, 0, 0}},
        {"45-degree slope x z", "( 0 0 0 ) ( 0 64 0 ) ( 64 0 -64 ) t 0 0 0 1 1 0 0", {1, 0, 0, 0}, {0, 1, 0, 0}},
        {"rotation pi/6", floor + "5 6 0.5235987755982988 1 1 0 0", {c30, s30, 0, 5}, {-s30, c30, 0, 6}},
        {"rotation 10 radians", floor + "0 0 10 1 1 0 0", {c10, s10, 0, 0}, {-s10, c10, 0, 0}},
        {"rotation -4 radians", floor + "0 0 -4 1 1 0 0", {c4, s4, 0, 0}, {-s4, c4, 0, 0}},
        {"scales 0 0", floor + "0 0 0 0 0 0 0", {1, 0, 0, 0}, {0, 1, 0, 0}},
        {"scales 2 0.5", floor + "0 0 0 2 0.5 0 0", {0.5f, 0, 0, 0}, {0, 2, 0, 0}},
        {"negative scale", floor + "0 0 0 -2 4 0 0", {-0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}},
        {"scale whose reciprocal overflows", floor + "0 0 0 " + kDigits1e40Small + " 1 0 0", {1, 0, 0, 0},
         {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMap p(OneBrush(c.line + "\n"));
        EXPECT_EQ(p.log, "");
        ASSERT_EQ(p.map.entities.count, 1);
        ASSERT_EQ(p.Entity(0).brushes.count, 1);
        ASSERT_EQ(p.Entity(0).brushes[0].sides.count, 1);
        const BrushSide& side = p.Entity(0).brushes[0].sides[0];
        ExpectVec(side.textureS, c.s[0], c.s[1], c.s[2], c.s[3]);
        ExpectVec(side.textureT, c.t[0], c.t[1], c.t[2], c.t[3]);
    }
}

TEST(FrontendBrushSide, PlanesAndTexturesDeduplicate)
{
    ParsedMap p(OneBrush("( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t 0 0 0 1 1 0 0\n"
                         "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) t 0 0 0 1 1 0 1\n"
                         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) t 0 0 0 1 1 4 0\n"
                         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) T 0 0 0 1 1 0 0\n"
                         "( 0 0 8 ) ( 64 0 8 ) ( 0 64 8 ) \"t\" 0 0 0 1 1 0 2\n"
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

// Lines are counted from 1, as an editor shows them. A side line that is
// not whole stops the parse: compiling it would build another brush than
// the one drawn. A degenerate side is only left out.
TEST(FrontendBrushSide, MalformedSideLinesAreErrorsAtTheirLine)
{
    const std::string head = "// a map\n"                           // 1
                             "{\n"                                   // 2
                             "\"classname\" \"worldspawn\"\n"        // 3
                             "{\n"                                   // 4
                             "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) a 0 0 0 1 1 0 0\n"   // 5
                             "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) b 0 0 0 1 1 0 0\n";  // 6
    const std::string next = "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) d 0 0 0 1 1 0 0\n";   // 8
    const std::string tail = "}\n}\n";
    struct Case {
        std::string line7;
        bool compiles;
        std::string message;  // behind "FILE:"
    } cases[] = {
        {"( -1x6 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \"-1x6\""},
        {"( -16.0.5 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \"-16.0.5\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 zero 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \"zero\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 1e5 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \"1e5\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 - 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \"-\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 \"2\" 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \"2\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 one\n", false,
         "7: error: expected an integer in a brush side, got \"one\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0.5\n", false,
         "7: error: expected an integer in a brush side, got \"0.5\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1 99999999999 0\n", false,
         "7: error: integer 99999999999 in a brush side is out of range"},
        {"( 0 0 0 ) ( " + kDigits1e40 + " 0 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", false,
         "7: error: number " + kDigits1e40 + " in a brush side is out of range"},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 " + kDigits1e40 + " 1 0 0\n", false,
         "7: error: number " + kDigits1e40 + " in a brush side is out of range"},
        {"( 0 0 0 ) ( 0 64 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", false,
         "7: error: expected a number in a brush side, got \")\""},
        {"( 0 0 0 ) ( 0 64 0 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", false,
         "7: error: expected ) in a brush side, got \"0\""},
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) ( 0 0 0 1 1 0 0\n", false,
         "7: error: expected a texture name in a brush side, got \"(\""},
        // Without its flags the line would take the next side line's "(".
        {"( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) c 0 0 0 1 1\n", false,
         "8: error: expected an integer in a brush side, got \"(\""},
        {"( 0 0 0 ) ( 0 0 0 ) ( 0 0 64 ) c 0 0 0 1 1 0 0\n", true, "7: warning: degenerate brush side skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line7);
        ParsedMap p(head + c.line7 + next + tail);
        EXPECT_EQ(p.ok, c.compiles);
        EXPECT_EQ(p.log, std::string(CStr(p.fileName)) + ":" + c.message + "\n" +
                             (c.compiles ? "" : "Compilation failed...\n"));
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
                tiny + " 0 0 ) ( 0 " + tiny + " 0 ) tiny 0 0 0 1 1 0 0\n"  // 6
                                              "}\n"
                                              "{\n"
                                              "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) only 0 0 0 1 1 0 0\n"  // 9
                                              "}\n"
                                              "}\n");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.log, p.At(3) + "warning: degenerate brush side skipped\n" + p.At(5) +
                         "warning: degenerate brush side skipped\n" + p.At(6) +
                         "warning: degenerate brush side skipped\n" + p.At(9) +
                         "warning: degenerate brush side skipped\n");
    ASSERT_EQ(p.map.entities.count, 1);
    // The brush left without sides is dropped.
    ASSERT_EQ(p.Entity(0).brushes.count, 1);
    ASSERT_EQ(p.Entity(0).brushes[0].sides.count, 1);
    // Neither plane nor texture of a skipped side enters the tables.
    EXPECT_EQ(p.map.planes.planes.count, 1);
    ASSERT_EQ(p.map.textures.textures.count, 1);
    EXPECT_EQ(Text(p.map.textures.textures[0].name), "good");
}

TEST(FrontendBrushSide, SideLineEndsWhereItsTokensEnd)
{
    const std::string box[6] = {
        "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 )", "( 64 0 0 ) ( 64 0 64 ) ( 64 64 0 )", "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 )",
        "( 0 64 0 ) ( 64 64 0 ) ( 0 64 64 )", "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 )", "( 0 0 64 ) ( 0 64 64 ) ( 64 0 64 )",
    };
    struct Case {
        const char* name;
        const char* tail;  // after the points
    } cases[] = {
        {"eleven tokens", " t 0 0 0 1 1 0 0\n"},
        {"extra integers and a comment", " t 0 0 0 1 1 0 0 0 0 // ( 1 2 3 ) t\n"},
        // The comment's newline does not end the content flags' line.
        {"comment before the content flags", " t 0 0 0 1 1 0 // c\n0 junk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines;
        for (const std::string& points : box)
            lines += points + c.tail;
        ParsedMap p(OneBrush(lines));
        EXPECT_EQ(p.log, "");
        ASSERT_EQ(p.Entity(0).brushes.count, 1);
        const Array<BrushSide>& sides = p.Entity(0).brushes[0].sides;
        ASSERT_EQ(sides.count, 6);
        // In file order: the first side faces -x or +x, the fifth z.
        EXPECT_NEAR(std::fabs(p.map.planes.planes[sides[0].planeIndex].x), 1.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(p.map.planes.planes[sides[4].planeIndex].z), 1.0f, 1e-6f);
        for (const BrushSide& s : sides)
            EXPECT_EQ(p.map.textures.textures[s.textureIndex].contentFlags, 1);
    }
}

TEST(FrontendBrushSide, NumbersKeepTheirValues)
{
    ParsedMap p(OneBrush("( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) t 0 0 0 1 1 0 7 0\n"                  // 3
                         "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) t -.5 2. 0 1 1 2147483647 -3\n"       // 4
                         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) t 1 2f 0 1 1 -2147483648 4 // x\n"));  // 5
    EXPECT_EQ(p.log, "");
    const Array<BrushSide>& sides = p.Entity(0).brushes[0].sides;
    ASSERT_EQ(sides.count, 3);
    const Array<Texture>& textures = p.map.textures.textures;
    EXPECT_EQ(textures[sides[0].textureIndex].surfaceFlags, 0);
    EXPECT_EQ(textures[sides[0].textureIndex].contentFlags, 7);
    // The content flags always carry bit 1.
    EXPECT_EQ(textures[sides[1].textureIndex].surfaceFlags, INT32_MAX);
    EXPECT_EQ(textures[sides[1].textureIndex].contentFlags, -3);
    EXPECT_EQ(sides[1].textureS.w, -0.5f);
    EXPECT_EQ(sides[1].textureT.w, 2.0f);
    EXPECT_EQ(textures[sides[2].textureIndex].surfaceFlags, INT32_MIN);
    EXPECT_EQ(textures[sides[2].textureIndex].contentFlags, 5);
    EXPECT_EQ(sides[2].textureS.w, 1.0f);
    EXPECT_EQ(sides[2].textureT.w, 2.0f);
}

TEST(FrontendBrushSide, SinCosAccuracyAndSymmetry)
{
    SinCosResult zero = SinCos(0.0f);
    EXPECT_EQ(zero.sine, 0.0f);
    EXPECT_EQ(zero.cosine, 1.0f);

    // Within a quarter turn the polynomial itself; beyond it the reduced
    // angle, so large rotations stay accurate.
    const float angles[] = {1e-4f, 0.1f, 0.5f, 0.5235988f, 1.0f, 1.2f, 1.5f, 1.5707963f, 1.5707964f, 1.6f, 2.0f,
                            3.0f, 3.1415927f, 3.5f, 4.7f, 6.2831855f, 10.0f, 100.0f, 1000.0f, 123456.0f};
    for (float a : angles) {
        for (float sign : {1.0f, -1.0f}) {
            float angle = sign * a;
            SCOPED_TRACE(angle);
            SinCosResult r = SinCos(angle);
            const double tolerance = 1e-6;
            EXPECT_NEAR(r.sine, std::sin(static_cast<double>(angle)), tolerance);
            EXPECT_NEAR(r.cosine, std::cos(static_cast<double>(angle)), tolerance);
            // Exactly odd and even.
            SinCosResult m = SinCos(-angle);
            EXPECT_EQ(m.sine, -r.sine);
            EXPECT_EQ(m.cosine, r.cosine);
        }
    }
}

}  // namespace
