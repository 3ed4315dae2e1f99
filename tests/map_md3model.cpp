// Model files read into records, and the game's axes that place them:
// what a valid file gives back, that every damaged one is refused with its
// reason and nothing half-read, and the rotation convention of entities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "orvalt/map/md3model.h"
#include "orvalt/map/miscmodel.h"
#include "support/md3file.h"

namespace {

// On refusal `why` holds the reason. The bytes travel in a std::string with an explicit size, so
// zero bytes inside the file do not end it.
bool Read(const std::string& bytes, MD3Model& model, std::string& why)
{
    return ReadMD3(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), model, why);
}

TEST(MD3Model, ReadsWhatWasWritten)
{
    // `second` is copied while the square still has one frame, so the loop below must lift both.
    // It goes through pointers to change the surfaces themselves, and both end with two frames, as
    // surfaces must agree with the model's frame count.
    TestMD3Surface square = TestSquareSurface();
    TestMD3Surface second = square;
    second.name = "second";
    second.shader = "textures/base/metal";
    // Two frames: the second lifts the square by one unit.
    for (TestMD3Surface* surface : {&square, &second}) {
        // A copy, so frame 0 keeps its own heights and only the appended frame is raised.
        // Positions are stored in steps of 1/64 unit, which makes 64 one unit.
        std::vector<TestMD3Vertex> lifted = surface->frames[0];
        for (TestMD3Vertex& v : lifted)
            v.z = 64;
        surface->frames.push_back(lifted);
    }
    MD3Model model;
    std::string why;
    ASSERT_TRUE(Read(MD3FileBytes({square, second}), model, why)) << why;
    EXPECT_EQ(model.numFrames, 2);
    ASSERT_EQ(model.surfaces.size(), 2u);
    const MD3Surface& first = model.surfaces[0];
    EXPECT_EQ(first.name, "square");
    EXPECT_EQ(first.shaders, std::vector<std::string>{"models/test/skin.tga"});
    EXPECT_EQ(model.surfaces[1].shaders, std::vector<std::string>{"textures/base/metal"});
    EXPECT_EQ(first.numVerts, 4);
    EXPECT_EQ(first.indexes, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(first.texCoords, (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
    // Two frames of four vertices with four values each: x, y, z and the packed normal. Vertex 2
    // of frame 0 starts at 2 * 4 = 8, and frame 1 starts at 4 * 4 = 16, so the lifted z of the
    // same vertex is at 16 + 8 + 2 = 26.
    ASSERT_EQ(first.xyzNormals.size(), 2u * 4u * 4u);
    // Vertex 2 of frame 0, then of frame 1.
    EXPECT_EQ(first.xyzNormals[8], 64);
    EXPECT_EQ(first.xyzNormals[9], 64);
    EXPECT_EQ(first.xyzNormals[10], 0);
    EXPECT_EQ(first.xyzNormals[16 + 10], 64);
}

// Every file cut short of its end lies about what it holds.
TEST(MD3Model, RefusesEveryTruncation)
{
    const std::string bytes = MD3FileBytes({TestSquareSurface()});
    // Runs from the empty file to one byte short of the whole. The model is new for each length,
    // so surfaces left by one read cannot be mistaken for another's.
    for (size_t length = 0; length < bytes.size(); ++length) {
        MD3Model model;
        std::string why;
        EXPECT_FALSE(Read(bytes.substr(0, length), model, why)) << length;
        EXPECT_FALSE(why.empty()) << length;
        EXPECT_TRUE(model.surfaces.empty()) << length;
    }
}

TEST(MD3Model, RefusesDamagedFiles)
{
    // Offsets in the table count from the start of the file; those inside the surface or its
    // triangle list are built on these two bases.
    const size_t surface = kTestMD3FirstSurface;
    const size_t triangles = surface + kTestMD3SurfaceTriangles;
    struct Damage {
        const char* what;
        size_t offset;
        int32_t value;
        // Text the refusal must contain, so a file turned down for some other reason than the
        // planted damage fails the test.
        const char* reason;
    };
    // The large counts also probe the size arithmetic: a triangle is three 32-bit indexes, 12
    // bytes, so 1 << 28 of them take 3221225472 bytes, which would wrap to a negative number in a
    // signed 32-bit int and seem to fit. In the index cases, triangles + 8 is the third index of
    // triangle 0, and triangles + 16 = 12 + 4 is the second index of triangle 1. With four
    // vertices, 4 is the first index out of range.
    const Damage cases[] = {
        {"ident", 0, 0x33504449 + 1, "IDP3"},
        {"version", 4, 16, "version 16"},
        {"no frame", 76, 0, "no frame"},
        {"negative surface count", 84, -1, "negative"},
        {"more surfaces than the file holds", 84, 2, "surface 1"},
        {"frames past the end", 92, 1 << 30, "frames"},
        {"surfaces before the file", 100, -4, "surfaces"},
        {"end past the file", 104, 1 << 20, "ends outside"},
        {"surface ident", surface, 0, "surface 0 does not start"},
        {"surface frames unlike the model's", surface + 72, 2, "frames"},
        {"negative vertex count", surface + 80, -1, "negative"},
        {"triangles past the end", surface + 84, 1 << 28, "triangles"},
        {"vertex offset past the end", surface + 100, 1 << 30, "vertices"},
        {"texture coordinates before the surface", surface + 96, -8, "texture coordinates"},
        {"surface end before its header", surface + 104, 0, "surface 0 ends"},
        {"index past the vertices", triangles + 8, 4, "triangle 0 names vertex 4 of 4"},
        {"negative index", triangles + 16, -1, "triangle 1 names vertex -1"},
    };
    for (const Damage& c : cases) {
        // Built anew for each case, so the file carries a single damaged value.
        std::string bytes = MD3FileBytes({TestSquareSurface()});
        PutInt32(bytes, c.offset, c.value);
        MD3Model model;
        std::string why;
        EXPECT_FALSE(Read(bytes, model, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_TRUE(model.surfaces.empty()) << c.what;
    }
}

TEST(MD3Model, PackedNormalsAreUnitVectorsAlongTheirAngles)
{
    struct Case {
        // `lat` is the angle from +z and `lng` the turn about z starting at +x. At lat 0 the
        // normal points straight up whatever lng is, as the pair 0 and 200 shows.
        int lat, lng;
        float x, y, z;
    };
    // 64 steps of 2 pi / 255 lie a little past a right angle.
    const Case cases[] = {
        {0, 0, 0, 0, 1}, {0, 200, 0, 0, 1}, {64, 0, 1, 0, 0}, {64, 64, 0, 1, 0}, {128, 0, 0, 0, -1}, {64, 128, -1, 0, 0},
    };
    for (const Case& c : cases) {
        float n[3];
        // lat goes in the high byte and lng in the low one. A lat of 128 gives 32768, beyond
        // int16_t, so the stored value is negative and the unpacking must read it as bits, not as
        // a number.
        UnpackMD3Normal(static_cast<int16_t>(static_cast<uint16_t>(c.lat << 8 | c.lng)), n);
        EXPECT_NEAR(n[0], c.x, 0.03f) << c.lat << " " << c.lng;
        EXPECT_NEAR(n[1], c.y, 0.03f) << c.lat << " " << c.lng;
        EXPECT_NEAR(n[2], c.z, 0.03f) << c.lat << " " << c.lng;
    }
    // 7 shares no factor with 256, so the steps still reach each value of both bytes. Length does
    // not depend on how coarse the angle steps are, hence a much tighter tolerance than above.
    for (int packed = 0; packed < 65536; packed += 7) {
        float n[3];
        UnpackMD3Normal(static_cast<int16_t>(static_cast<uint16_t>(packed)), n);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << packed;
    }
}

// Compares x, y and z only; w is left out.
void ExpectNear(const Vec4& v, float x, float y, float z, const std::string& what)
{
    EXPECT_NEAR(v.x, x, 1e-6f) << what;
    EXPECT_NEAR(v.y, y, 1e-6f) << what;
    EXPECT_NEAR(v.z, z, 1e-6f) << what;
}

TEST(MiscModel, AnglesGiveTheGamesAxes)
{
    // Both the sine and cosine of 45 degrees, for the pitch case that tips forward and up by equal
    // amounts.
    const float h = std::sqrt(0.5f);
    struct Case {
        float pitch, yaw, roll;
        float forward[3], left[3], up[3];
    };
    // Angles are in degrees. With no rotation forward is +x, left +y and up +z; a yaw of 90 turns
    // forward to +y and left to -x, counterclockwise seen from above.
    const Case cases[] = {
        {0, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {0, 90, 0, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {0, 180, 0, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        // A positive pitch looks down.
        {45, 0, 0, {h, 0, -h}, {0, 1, 0}, {h, 0, h}},
        {90, 0, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        // A positive roll leans the top to the right.
        {0, 0, 90, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.pitch) + " " + std::to_string(c.yaw) + " " + std::to_string(c.roll);
        Vec4 forward, left, up;
        AnglesToAxes(c.pitch, c.yaw, c.roll, forward, left, up);
        ExpectNear(forward, c.forward[0], c.forward[1], c.forward[2], what + " forward");
        ExpectNear(left, c.left[0], c.left[1], c.left[2], what + " left");
        ExpectNear(up, c.up[0], c.up[1], c.up[2], what + " up");
    }
    // Whatever the angles, the axes are a right-handed orthonormal frame.
    for (float pitch : {-70.0f, 10.0f, 33.0f})
        for (float yaw : {-135.0f, 20.0f, 271.0f})
            for (float roll : {-15.0f, 0.0f, 140.0f}) {
                Vec4 forward, left, up;
                AnglesToAxes(pitch, yaw, roll, forward, left, up);
                // Forward cross left must give up itself, as x cross y gives z. A flipped sign on
                // a single axis would still pass the length and right-angle checks below, but
                // would give the opposite of up here.
                const Vec4 cross = Cross(forward, left);
                ExpectNear(cross, up.x, up.y, up.z, "forward x left");
                EXPECT_NEAR(Dot4(forward, forward), 1.0f, 1e-6f);
                EXPECT_NEAR(Dot4(left, left), 1.0f, 1e-6f);
                EXPECT_NEAR(Dot4(forward, up), 0.0f, 1e-6f);
            }
}

}  // namespace
