// Decoration models through the whole compiler, read back from the .bsp:
// where a misc_model puts its model's triangles and normals, the triangle
// soup surface and the leafs that list it, models that cannot be had, and
// that a model changes nothing of the tree, the portals or a leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emit_boxmap.h"
#include "emit_compiledmap.h"
#include "support/md3file.h"

namespace {

namespace fs = std::filesystem;

// The square of TestSquareSurface with vertex 1's normal along +X
// (latitude 64, longitude 0: a little past a right angle).
TestMD3Surface SquareWithSideNormal()
{
    TestMD3Surface square = TestSquareSurface();
    // Latitude sits in the high byte, in steps of 1/255 of a turn: 64 steps are about 90.35
    // degrees, which leaves a z part near -0.006. One vertex that differs from the rest shows
    // whether normals are turned with the model and stay with their own vertices.
    square.frames[0][1].normal = 64 << 8;
    return square;
}

// A game folder with the test models as loose files and a fog shader.
std::string MakeGame(const TempDir& dir)
{
    const fs::path game = fs::path(dir.path) / "game";
    fs::create_directories(game / "models/test");
    fs::create_directories(game / "scripts");
    const std::string square = MD3FileBytes({SquareWithSideNormal()});
    // The second frame is the first one raised. MD3 stores positions in 1/64 units, so a raw z of
    // 64 lifts the square by exactly one unit, and the SecondFrame case expects height 33 from an
    // origin at 32.
    TestMD3Surface lifted = SquareWithSideNormal();
    std::vector<TestMD3Vertex> frame = lifted.frames[0];
    for (TestMD3Vertex& v : frame)
        v.z = 64;
    lifted.frames.push_back(frame);
    std::string badIndex = square;
    // Overwrites the second index of the first triangle, four bytes into the triangle list, with
    // 9. The surface has four vertices, so the file keeps its layout and size and fails on that
    // index alone.
    PutInt32(badIndex, kTestMD3FirstSurface + kTestMD3SurfaceTriangles + 4, 9);
    // Paths are relative to the game folder and must match the names in the entity keys below.
    // cut.md3 is the first 200 bytes of the good file, so its header promises more than is there.
    const std::pair<const char*, std::string> files[] = {
        {"models/test/square.md3", square},
        {"models/test/twoframes.md3", MD3FileBytes({lifted})},
        {"models/test/cut.md3", square.substr(0, 200)},
        {"models/test/badindex.md3", badIndex},
        {"models/test/lamp.ase", "*3DSMAX_ASCIIEXPORT 200\n"},
        {"scripts/test.shader", "textures/liquid/fog\n{\n surfaceparm fog\n surfaceparm trans\n"
                                " surfaceparm nonsolid\n fogparms ( 0.5 0.5 0.5 ) 256\n}\n"},
    };
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(WriteFile((game / name).string(), bytes));
    return game.string();
}

// `keys` must hold whole lines, each with its newline, as the closing brace is put straight after
// it. An empty string is fine and gives an entity with a classname and nothing else.
std::string MiscModel(const std::string& keys)
{
    return "{\n\"classname\" \"misc_model\"\n" + keys + "}\n";
}

// Surface type 3 is a triangle soup. The numbers returned are places in the SURFACES lump, in
// rising order, so they can be looked up in the leafs' lists as well.
std::vector<size_t> Soups(const BSPFileData& bsp)
{
    std::vector<size_t> found;
    for (size_t s = 0; s < bsp.surfaces.size(); ++s)
        if (bsp.surfaces[s].surfaceType == 3)
            found.push_back(s);
    return found;
}

// Surface type 1 is a planar brush face; the comparison adds 1 or 0. Comparing this count between
// two compiles shows whether a model cost or added a face.
size_t CountPlanar(const BSPFileData& bsp)
{
    size_t n = 0;
    for (const BSPSurface& surface : bsp.surfaces)
        n += surface.surfaceType == 1;
    return n;
}

// A leaf holds no surface numbers itself, just a range of leafSurfaces, and the entries of that
// range name the surfaces. A leaf that named the surface twice would be returned twice.
std::vector<size_t> LeafsListing(const BSPFileData& bsp, size_t surface)
{
    std::vector<size_t> leafs;
    for (size_t l = 0; l < bsp.leafs.size(); ++l) {
        const BSPLeaf& leaf = bsp.leafs[l];
        for (int32_t i = 0; i < leaf.numLeafSurfaces; ++i)
            if (bsp.leafSurfaces[static_cast<size_t>(leaf.firstLeafSurface + i)] == static_cast<int32_t>(surface))
                leafs.push_back(l);
    }
    return leafs;
}

std::string TextureName(const BSPFileData& bsp, int32_t index)
{
    // at() throws on a bad index, a negative one included since the cast makes it huge, so the
    // test fails instead of reading past the lump.
    const BSPTexture& texture = bsp.textures.at(static_cast<size_t>(index));
    // The name is a fixed field that may be full to its last byte with no terminator, so the
    // length is bounded by the field.
    return std::string(texture.name, strnlen(texture.name, sizeof texture.name));
}

// One entity and the surface it must give. Positions are in world units and in the order of the
// file's vertices, which no case changes; a mirror shows in `indexes` alone.
struct Placement {
    const char* what;
    std::string keys;
    float positions[4][3];
    float sideNormal[3];  // vertex 1's
    float upNormal[3];    // the other vertices'
    std::vector<int32_t> indexes;
    const char* texture;
};

class PlacedModel : public ::testing::TestWithParam<Placement> {};

TEST_P(PlacedModel, LandsWhereTheGamePlacesIt)
{
    const Placement& c = GetParam();
    TempDir dir;
    const std::string game = MakeGame(dir);
    BoxMap room;
    room.Room("base/wall");
    Compiled out;
    CompileText(dir, "placed", room.Finish(MiscModel(c.keys)), out, {"--game", game});
    // The triangle count is that of the square, two; the wording keeps its plural for a single
    // model.
    EXPECT_NE(out.run.output.find("1 models from map, 2 triangles."), std::string::npos) << out.run.output;

    const std::vector<size_t> soups = Soups(out.bsp);
    // ASSERT, since soups[0] is read next.
    ASSERT_EQ(soups.size(), 1u) << out.run.output;
    const BSPSurface& surface = out.bsp.surfaces[soups[0]];
    EXPECT_EQ(TextureName(out.bsp, surface.textureIndex), c.texture);
    EXPECT_EQ(surface.lightmapIndex, -1);
    EXPECT_EQ(surface.fogIndex, -1);
    ASSERT_EQ(surface.numVertices, 4);
    ASSERT_EQ(surface.numIndexes, 6);
    // The expected values run from 0 to 3 wherever firstVertex lies, so the indexes written must
    // count from the surface's own first vertex.
    std::vector<int32_t> indexes(out.bsp.indexes.begin() + surface.firstIndex,
                                 out.bsp.indexes.begin() + surface.firstIndex + 6);
    EXPECT_EQ(indexes, c.indexes);
    // Starts inside out so that the first vertex sets both ends; the finished box is held against
    // the leafs below.
    float mins[3] = {1e9f, 1e9f, 1e9f}, maxs[3] = {-1e9f, -1e9f, -1e9f};
    for (int v = 0; v < 4; ++v) {
        const BSPVertex& vertex = out.bsp.vertices[static_cast<size_t>(surface.firstVertex + v)];
        const float* normal = v == 1 ? c.sideNormal : c.upNormal;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(vertex.position[i], c.positions[v][i], 1e-4f) << "vertex " << v << " axis " << i;
            // The packed normal is a little off its axis, then normalised.
            EXPECT_NEAR(vertex.normal[i], normal[i], 0.02f) << "vertex " << v << " axis " << i;
            mins[i] = std::min(mins[i], vertex.position[i]);
            maxs[i] = std::max(maxs[i], vertex.position[i]);
        }
        // The AND of the four bytes is 255 only when each of them is 255, so one check covers
        // opaque white.
        EXPECT_EQ(vertex.color[0] & vertex.color[1] & vertex.color[2] & vertex.color[3], 255);
    }
    // The texture coordinates come with their vertices.
    const BSPVertex& corner = out.bsp.vertices[static_cast<size_t>(surface.firstVertex + 2)];
    EXPECT_EQ(corner.texCoord[0], 1.0f);
    EXPECT_EQ(corner.texCoord[1], 1.0f);

    // Listed by the open leafs around it, and part of the world model.
    const std::vector<size_t> leafs = LeafsListing(out.bsp, soups[0]);
    EXPECT_FALSE(leafs.empty());
    for (size_t l : leafs) {
        const BSPLeaf& leaf = out.bsp.leafs[l];
        EXPECT_GE(leaf.cluster, 0);
        for (int i = 0; i < 3; ++i) {
            // Leaf bounds are whole numbers while the model's are floats, so one unit of slack
            // keeps rounding from failing a leaf that just touches the square.
            EXPECT_LE(static_cast<float>(leaf.mins[i]) - 1.0f, maxs[i]) << "leaf " << l;
            EXPECT_GE(static_cast<float>(leaf.maxs[i]) + 1.0f, mins[i]) << "leaf " << l;
        }
    }
    // Model 0 is the world. Comparing with its count alone takes the world's surfaces to start at
    // 0.
    EXPECT_LT(soups[0], static_cast<size_t>(out.bsp.models[0].numSurfaces));

    // The entity stays in the lump as written, for the game to free.
    size_t models = 0;
    for (const BSPEntity& entity : out.entities)
        if (entity.Find("classname") && *entity.Find("classname") == "misc_model") {
            ++models;
            EXPECT_NE(entity.Find("model"), nullptr);
            EXPECT_NE(entity.Find("origin"), nullptr);
        }
    EXPECT_EQ(models, 1u);
}

// ScaledAndTurned traced for vertex 1: (1 0 0) times 2 is (2 0 0), a turn of 90 makes it (0 2 0),
// and the origin brings it to (128 98 32). Where two keys compete, the cases fix the winner:
// modelscale_vec over modelscale, angles over angle. Remapped has a first pair that matches
// nothing and a second that matches despite its capitals and extension, and the result drops its
// .tga.
INSTANTIATE_TEST_SUITE_P(
    MiscModel, PlacedModel,
    ::testing::Values(
        Placement{"ScaledAndTurned",
                  "\"model\" \"models/test/square.md3\"\n\"modelscale\" \"2\"\n\"angle\" \"90\"\n"
                  "\"origin\" \"128 96 32\"\n",
                  {{128, 96, 32}, {128, 98, 32}, {126, 98, 32}, {126, 96, 32}},
                  {0, 1, 0},
                  {0, 0, 1},
                  {0, 1, 2, 0, 2, 3},
                  "models/test/skin"},
        Placement{"ScaledPerAxis",
                  "\"model\" \"models/test/square.md3\"\n\"modelscale_vec\" \"1 2 3\"\n\"modelscale\" \"5\"\n"
                  "\"origin\" \"100 100 50\"\n",
                  {{100, 100, 50}, {101, 100, 50}, {101, 102, 50}, {100, 102, 50}},
                  {1, 0, 0},
                  {0, 0, 1},
                  {0, 1, 2, 0, 2, 3},
                  "models/test/skin"},
        Placement{"PitchedDown",
                  "\"model\" \"models/test/square.md3\"\n\"angles\" \"90 0 0\"\n\"angle\" \"45\"\n"
                  "\"origin\" \"128 128 128\"\n",
                  {{128, 128, 128}, {128, 128, 127}, {128, 129, 127}, {128, 129, 128}},
                  {0, 0, -1},
                  {1, 0, 0},
                  {0, 1, 2, 0, 2, 3},
                  "models/test/skin"},
        // A mirroring scale turns the normals across the mirror and the
        // triangles round, so that they still face their normals.
        Placement{"Mirrored",
                  "\"model\" \"models/test/square.md3\"\n\"modelscale_vec\" \"-1 1 1\"\n\"origin\" \"128 128 32\"\n",
                  {{128, 128, 32}, {127, 128, 32}, {127, 129, 32}, {128, 129, 32}},
                  {-1, 0, 0},
                  {0, 0, 1},
                  {0, 2, 1, 0, 3, 2},
                  "models/test/skin"},
        Placement{"SecondFrame",
                  "\"model\" \"models/test/twoframes.md3\"\n\"_frame\" \"1\"\n\"origin\" \"128 128 32\"\n",
                  {{128, 128, 33}, {129, 128, 33}, {129, 129, 33}, {128, 129, 33}},
                  {1, 0, 0},
                  {0, 0, 1},
                  {0, 1, 2, 0, 2, 3},
                  "models/test/skin"},
        Placement{"Remapped",
                  "\"model\" \"models/test/square.md3\"\n\"_remap\" \"models/test/other;textures/x/y\"\n"
                  "\"_remap2\" \"MODELS/test/skin.tga;models/test/painted.tga\"\n\"origin\" \"128 128 32\"\n",
                  {{128, 128, 32}, {129, 128, 32}, {129, 129, 32}, {128, 129, 32}},
                  {1, 0, 0},
                  {0, 0, 1},
                  {0, 1, 2, 0, 2, 3},
                  "models/test/painted"},
        // A shader under textures/ is named as the brushes' textures are.
        Placement{"RemappedToATexture",
                  "\"model\" \"models/test/square.md3\"\n\"_remap\" \"*;textures/base/wall\"\n"
                  "\"origin\" \"128 128 32\"\n",
                  {{128, 128, 32}, {129, 128, 32}, {129, 129, 32}, {128, 129, 32}},
                  {1, 0, 0},
                  {0, 0, 1},
                  {0, 1, 2, 0, 2, 3},
                  "textures/base/wall"}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.what); });

TEST(MiscModel, ModelsThatCannotBeHadAreNamedAndSkipped)
{
    // `message` is what follows the entity's number and origin on the console. The truncated case
    // stops at the bracket, leaving the reader's reason open.
    struct Fault {
        const char* what;
        std::string keys;
        std::string message;
    };
    const Fault faults[] = {
        {"no model key", "", "no model named; skipped."},
        {"missing", "\"model\" \"models/test/none.md3\"\n",
         "model models/test/none.md3 is not in the game data; skipped."},
        {"truncated", "\"model\" \"models/test/cut.md3\"\n", "model models/test/cut.md3 is no valid MD3 file ("},
        {"bad index", "\"model\" \"models/test/badindex.md3\"\n",
         "model models/test/badindex.md3 is no valid MD3 file (surface 0 triangle 0 names vertex 9 of 4); skipped."},
        {"other format", "\"model\" \"models/test/lamp.ase\"\n",
         "model models/test/lamp.ase is not an MD3 file, the one model format read here; skipped."},
        {"no such frame", "\"model\" \"models/test/square.md3\"\n\"_frame\" \"3\"\n",
         "model models/test/square.md3 has no frame \"3\" (frames 0 to 0); skipped."},
    };
    TempDir dir;
    const std::string game = MakeGame(dir);
    BoxMap room;
    room.Room("base/wall");
    Compiled bare;
    CompileText(dir, "bare", room.Finish(), bare, {"--game", game});
    // This model follows the faulty one in each map, so a fault that ended the reading of entities
    // would lose it and show in the counts.
    const std::string good = MiscModel("\"model\" \"models/test/square.md3\"\n\"origin\" \"64 64 32\"\n");
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        Compiled out;
        // Entity 2, after the world and the player start.
        CompileText(dir, "faulty", room.Finish(MiscModel(fault.keys + "\"origin\" \"96 32 16\"\n") + good), out,
                    {"--game", game});
        EXPECT_NE(out.run.output.find("Entity 2 (misc_model) at (96 32 16): " + fault.message), std::string::npos)
            << out.run.output;
        // The faulty model must not be counted, so the totals are those of the good one alone.
        EXPECT_NE(out.run.output.find("1 models from map, 2 triangles."), std::string::npos) << out.run.output;
        EXPECT_EQ(Soups(out.bsp).size(), 1u);
        EXPECT_EQ(CountPlanar(out.bsp), CountPlanar(bare.bsp));
    }

    // Without game data each entity would be one more line of the same.
    Compiled blind;
    // No --game here, so even the good model cannot be read, and one line must speak for both
    // entities.
    CompileText(dir, "blind", room.Finish(MiscModel("\"model\" \"models/test/none.md3\"\n") + good), blind);
    EXPECT_NE(blind.run.output.find("2 misc_model entities skipped: no game data to read their models from"),
              std::string::npos)
        << blind.run.output;
    // The search is case sensitive: the summary's "entities" does not match, but a line for a
    // single entity would.
    EXPECT_EQ(blind.run.output.find("Entity "), std::string::npos) << blind.run.output;
    EXPECT_TRUE(Soups(blind.bsp).empty());
}

// The model is decoration: the tree, its leafs, the brushes and the portal
// file are those of the map without it; a model inside a wall is dropped,
// and one across a hole does not seal the leak.
TEST(MiscModel, ChangesNothingButTheSurfaces)
{
    TempDir dir;
    const std::string game = MakeGame(dir);
    BoxMap room;
    room.Room("base/wall");
    // Scaled by 100, the square covers 20 to 120 in x and y at height 100, wide enough to matter
    // if models took part in the splitting of the tree.
    const std::string inRoom = MiscModel(
        "\"model\" \"models/test/square.md3\"\n\"modelscale\" \"100\"\n\"origin\" \"20 20 100\"\n");
    // Eight units below the floor, inside the brush, where no reached leaf can list it.
    const std::string inWall = MiscModel("\"model\" \"models/test/square.md3\"\n\"origin\" \"100 100 -8\"\n");
    Compiled bare, decorated;
    CompileText(dir, "bare", room.Finish(), bare, {"--game", game});
    CompileText(dir, "decorated", room.Finish(inRoom + inWall), decorated, {"--game", game});
    EXPECT_NE(decorated.run.output.find("1 model surfaces in no reached leaf, dropped."), std::string::npos)
        << decorated.run.output;
    EXPECT_EQ(Soups(decorated.bsp).size(), 1u);
    EXPECT_EQ(decorated.prtBytes, bare.prtBytes);
    // The sizes must agree first, as the loop indexes both lists by the same number.
    ASSERT_EQ(decorated.bsp.leafs.size(), bare.bsp.leafs.size());
    for (size_t l = 0; l < bare.bsp.leafs.size(); ++l) {
        BSPLeaf a = bare.bsp.leafs[l], b = decorated.bsp.leafs[l];
        // The surface range is the one part of a leaf that a model may change, by its own entry
        // and by moving later ranges. With it zeroed in both copies, the bytes left must match
        // exactly.
        a.firstLeafSurface = b.firstLeafSurface = 0;
        a.numLeafSurfaces = b.numLeafSurfaces = 0;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "leaf " << l;
    }
    ASSERT_EQ(decorated.bsp.nodes.size(), bare.bsp.nodes.size());
    // Nodes are compared whole, so the planes, children and bounds must agree in number and order,
    // not just in shape.
    EXPECT_EQ(std::memcmp(decorated.bsp.nodes.data(), bare.bsp.nodes.data(), bare.bsp.nodes.size() * sizeof(BSPNode)),
              0);
    EXPECT_EQ(decorated.bsp.brushes.size(), bare.bsp.brushes.size());
    EXPECT_EQ(decorated.bsp.leafBrushes, bare.bsp.leafBrushes);
    EXPECT_EQ(CountPlanar(decorated.bsp), CountPlanar(bare.bsp));

    BoxMap open;
    open.Room("base/wall", true);
    // A big square standing across the hole in the +x wall.
    Compiled leaking;
    // The angles send the model's x axis to +y and its y axis to +z. At scale 128 the square
    // therefore stands in the plane x = 264 and covers 64 to 192 in y and z.
    CompileText(dir, "leaking",
                open.Finish(MiscModel("\"model\" \"models/test/square.md3\"\n\"modelscale\" \"128\"\n"
                                      "\"angles\" \"0 90 90\"\n\"origin\" \"264 64 64\"\n")),
                leaking, {"--game", game});
    EXPECT_NE(leaking.run.output.find("Map is not closed..."), std::string::npos) << leaking.run.output;
}

TEST(MiscModel, TakesTheFogItLiesIn)
{
    TempDir dir;
    const std::string game = MakeGame(dir);
    BoxMap room;
    room.Room("base/wall");
    // The fog fills the room up to height 64, so the model at height 16 lies in it and the one at
    // 128 above it. The game folder is needed for the shader that makes this brush fog.
    room.Box(0, 0, 0, 256, 256, 64, "liquid/fog");
    Compiled out;
    CompileText(dir, "fogged",
                room.Finish(MiscModel("\"model\" \"models/test/square.md3\"\n\"origin\" \"128 128 16\"\n") +
                            MiscModel("\"model\" \"models/test/square.md3\"\n\"origin\" \"128 128 128\"\n")),
                out, {"--game", game});
    // The lump's size is counted in bytes here, so this asks for exactly one fog record.
    ASSERT_EQ(out.bsp.fogs.size(), sizeof(BSPFog));
    std::vector<int32_t> fogs;
    for (size_t s : Soups(out.bsp))
        fogs.push_back(out.bsp.surfaces[s].fogIndex);
    // Sorting frees the check from the order in which the two surfaces are written: -1, no fog,
    // comes first, then fog 0.
    std::sort(fogs.begin(), fogs.end());
    EXPECT_EQ(fogs, (std::vector<int32_t>{-1, 0}));
}

}  // namespace
