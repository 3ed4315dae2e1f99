// The emitter on hand-built trees and brushes: record numbering, sharing of
// faces and brushes, surfaces, brush sides with their leading axial
// bounds, submodels, and the finished plane and texture lumps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "orvalt/bsp/brushfaces.h"
#include "orvalt/bsp/bspnode.h"
#include "orvalt/bsp/submodel.h"
#include "orvalt/emit/emitter.h"
#include "orvalt/emit/finishlumps.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"

namespace {

struct Box {
    float x0, y0, z0, x1, y1, z1;
};

// A parsed map built by hand: the world entity, textures and brushes whose
// side planes face into the brush, as the parser makes them.
struct HandMap {
    MapStore map;

    HandMap()
    {
        map.entities.SetCount(1);
        CString key = MakeOwningCopy("classname"), value = MakeOwningCopy("worldspawn");
        SetKeyValue(map.entities[0], key, value);
    }

    int32_t TextureIndex(const char* name, int32_t surfaceFlags = 0)
    {
        Texture texture;
        texture.name = MakeOwningCopy(name);
        texture.surfaceFlags = surfaceFlags;
        return FindOrAddTexture(map.textures, texture);
    }

    BrushSide Side(float a, float b, float c, float d, const char* texture)
    {
        BrushSide side;
        side.planeIndex = FindOrAddPlane(map.planes, MakeVec4(a, b, c, d));
        side.textureIndex = TextureIndex(texture);
        side.textureS = MakeVec4(1, 0, 0, 0);
        side.textureT = MakeVec4(0, -1, 0, 0);
        return side;
    }

    // Brushes go into entity `entity`; build every brush before taking
    // pointers to its sides, since the arrays may move while growing.
    MapBrush& AddBrush(int32_t entity)
    {
        while (map.entities.count <= entity)
            map.entities.SetCount(map.entities.count + 1);
        MapBrush brush;
        int32_t i = map.entities[entity].brushes.Append(std::move(brush));
        return map.entities[entity].brushes[i];
    }

    void AddBox(MapBrush& brush, const Box& b, const char* texture = "base/wall")
    {
        brush.sides.Append(Side(1, 0, 0, -b.x0, texture));
        brush.sides.Append(Side(-1, 0, 0, b.x1, texture));
        brush.sides.Append(Side(0, 1, 0, -b.y0, texture));
        brush.sides.Append(Side(0, -1, 0, b.y1, texture));
        brush.sides.Append(Side(0, 0, 1, -b.z0, texture));
        brush.sides.Append(Side(0, 0, -1, b.z1, texture));
    }
};

Plane PlaneAt(const LumpStore& lumps, int32_t index) { return lumps.planes.planes[index]; }

void ExpectPlaneNear(const Plane& actual, float a, float b, float c, float d, const char* what)
{
    EXPECT_NEAR(actual.x, a, 1e-3) << what;
    EXPECT_NEAR(actual.y, b, 1e-3) << what;
    EXPECT_NEAR(actual.z, c, 1e-3) << what;
    EXPECT_NEAR(actual.w, d, 1e-3) << what;
}

FaceList* OwnedFaceList(_CBSPTree& tree)
{
    tree.brushes.Append(std::make_unique<FaceList>());
    return tree.brushes.Last().get();
}

Face* OwnedFace(_CBSPTree& tree, const BrushSide* side, std::initializer_list<Vec4> points)
{
    FaceList* list = OwnedFaceList(tree);
    list->Append(std::make_unique<Face>());
    Face* face = list->Last().get();
    face->side = side;
    for (const Vec4& p : points)
        AppendPoint(face->winding, p);
    return face;
}

template <typename T>
T* NewNode(const Vec4& mins, const Vec4& maxs)
{
    T* node = new T;
    node->mins = mins;
    node->maxs = maxs;
    return node;
}

Vec4 P(float x, float y, float z) { return MakeVec4(x, y, z, 1.0f); }

const Vec4 kUnsetMins = P(8192, 8192, 8192);
const Vec4 kUnsetMaxs = P(-8192, -8192, -8192);

}  // namespace

// root -> A | S1;  S1 -> S2 | S3;  S2 -> B | C;  S3 -> D | E.
// A, B and C are reached and all list the same face; D is opaque with a
// brush listed twice and a brush without any points; E was never reached
// and lists only the brush without points.
class EmitTreeTest : public ::testing::Test {
protected:
    HandMap hand;
    _CBSPTree tree;
    LumpStore lumps;
    CBSPEmitter emitter;
    Face* shared = nullptr;
    Face* triangle = nullptr;
    Face* sliver = nullptr;
    FaceList* solid = nullptr;
    FaceList* emptied = nullptr;

    void SetUp() override
    {
        MapBrush& room = hand.AddBrush(0);
        hand.AddBox(room, {0, 0, 0, 128, 128, 64});
        MapBrush& pillar = hand.AddBrush(0);
        hand.AddBox(pillar, {32, 32, 0, 64, 48, 64});
        MapBrush& ghost = hand.AddBrush(0);
        hand.AddBox(ghost, {80, 80, 0, 96, 96, 32});
        tree.mapStore = &hand.map;
        tree.mins = P(-1, -2, -3);
        tree.maxs = P(129, 130, 131);

        const MapBrush& roomBrush = hand.map.entities[0].brushes[0];
        FaceList* roomFaces = OwnedFaceList(tree);
        BuildBrushFaces(*roomFaces, roomBrush, hand.map.planes);
        shared = (*roomFaces)[5].get();  // the top, a quad at z = 64
        triangle = OwnedFace(tree, &roomBrush.sides[1], {P(128, 0, 0), P(128, 128, 0), P(128, 0, 64)});
        sliver = OwnedFace(tree, &roomBrush.sides[0], {P(0, 0, 0), P(0, 64, 0)});

        solid = OwnedFaceList(tree);
        BuildBrushFaces(*solid, hand.map.entities[0].brushes[1], hand.map.planes);
        emptied = OwnedFaceList(tree);
        BuildBrushFaces(*emptied, hand.map.entities[0].brushes[2], hand.map.planes);
        for (std::unique_ptr<Face>& face : *emptied)
            ClearWinding(face->winding);

        int32_t p0 = FindOrAddPlane(hand.map.planes, MakeVec4(0, 0, 1, -32));
        int32_t p1 = FindOrAddPlane(hand.map.planes, MakeVec4(1, 0, 0, -64));
        int32_t p2 = FindOrAddPlane(hand.map.planes, MakeVec4(0, 1, 0, -64));

        auto* root = NewNode<_CBSPSplitNode>(P(-0.5f, -0.9f, 0), P(127.9f, 128, 64.99f));
        auto* s1 = NewNode<_CBSPSplitNode>(P(0, 0, 0), P(128, 128, 32));
        auto* s2 = NewNode<_CBSPSplitNode>(P(64, 0, 0), P(128, 128, 32));
        auto* s3 = NewNode<_CBSPSplitNode>(P(0, 0, 0), P(64, 128, 32));
        auto* a = NewNode<_CBSPLeafNode>(P(-0.5f, 0, 32), P(127.9f, 128, 64));
        auto* b = NewNode<_CBSPLeafNode>(P(64, 64, 0), P(128, 128, 32));
        auto* c = NewNode<_CBSPLeafNode>(P(64, 0, 0), P(128, 64, 32));
        auto* d = NewNode<_CBSPLeafNode>(P(32, 32, 0), P(64, 48, 32));
        auto* e = NewNode<_CBSPLeafNode>(kUnsetMins, kUnsetMaxs);
        root->planeIndex = p0;
        root->front.reset(a);
        root->back.reset(s1);
        s1->planeIndex = p1;
        s1->front.reset(s2);
        s1->back.reset(s3);
        s2->planeIndex = p2;
        s2->front.reset(b);
        s2->back.reset(c);
        s3->planeIndex = p1;
        s3->front.reset(d);
        s3->back.reset(e);
        tree.root.reset(root);

        a->flags = LEAF_REACHED;
        a->leafNumber = 0;
        a->faces.Append(shared);
        a->faces.Append(triangle);
        b->flags = LEAF_REACHED;
        b->leafNumber = 1;
        b->faces.Append(sliver);
        b->faces.Append(shared);
        c->flags = LEAF_REACHED;
        c->leafNumber = 2;
        c->faces.Append(triangle);
        c->faces.Append(shared);
        d->flags = LEAF_OPAQUE;
        d->brushes.Append(solid);
        d->brushes.Append(emptied);
        d->brushes.Append(solid);
        e->brushes.Append(emptied);
    }
};

TEST_F(EmitTreeTest, NodesAndLeafsArePreOrderFrontFirstWithComplementedLeafChildren)
{
    EmitWorld(tree, lumps, emitter);

    ASSERT_EQ(lumps.nodes.count, 4);
    ASSERT_EQ(lumps.leafs.count, 5);
    const int32_t expectedChildren[4][2] = {{~0, 1}, {2, 3}, {~1, ~2}, {~3, ~4}};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(lumps.nodes[n].children[0], expectedChildren[n][0]) << "node " << n;
        EXPECT_EQ(lumps.nodes[n].children[1], expectedChildren[n][1]) << "node " << n;
    }
    // Node planes go into the file's own table unchanged, shared when equal.
    EXPECT_EQ(lumps.nodes[0].planeIndex, 0);
    EXPECT_EQ(lumps.nodes[1].planeIndex, 1);
    EXPECT_EQ(lumps.nodes[2].planeIndex, 2);
    EXPECT_EQ(lumps.nodes[3].planeIndex, 1);
    ExpectPlaneNear(PlaneAt(lumps, 0), 0, 0, 1, -32, "root plane");

    // Bounds truncate toward zero.
    const BSPNode& root = lumps.nodes[0];
    EXPECT_EQ(std::vector<int32_t>(root.mins, root.mins + 3), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(root.maxs, root.maxs + 3), (std::vector<int32_t>{127, 128, 64}));
    const BSPLeaf& a = lumps.leafs[0];
    EXPECT_EQ(std::vector<int32_t>(a.mins, a.mins + 3), (std::vector<int32_t>{0, 0, 32}));
    EXPECT_EQ(std::vector<int32_t>(a.maxs, a.maxs + 3), (std::vector<int32_t>{127, 128, 64}));
}

TEST_F(EmitTreeTest, LeafClustersAreaAndLists)
{
    EmitWorld(tree, lumps, emitter);

    struct Expected {
        int32_t cluster, area, firstSurface, numSurfaces, firstBrush, numBrushes;
    };
    const Expected expected[5] = {
        {0, 0, 0, 2, 0, 0},   // A
        {1, 0, 2, 1, 0, 0},   // B: the two-point face is no surface
        {2, 0, 3, 2, 0, 0},   // C
        {-1, -1, 5, 0, 0, 2}, // D: opaque; the pointless brush is skipped
        {-1, 0, 5, 0, 2, 0},  // E: never reached, keeps its unset number; no brush left
    };
    for (int l = 0; l < 5; ++l) {
        const BSPLeaf& leaf = lumps.leafs[l];
        EXPECT_EQ(leaf.cluster, expected[l].cluster) << "leaf " << l;
        EXPECT_EQ(leaf.area, expected[l].area) << "leaf " << l;
        EXPECT_EQ(leaf.firstLeafSurface, expected[l].firstSurface) << "leaf " << l;
        EXPECT_EQ(leaf.numLeafSurfaces, expected[l].numSurfaces) << "leaf " << l;
        EXPECT_EQ(leaf.firstLeafBrush, expected[l].firstBrush) << "leaf " << l;
        EXPECT_EQ(leaf.numLeafBrushes, expected[l].numBrushes) << "leaf " << l;
    }
    const BSPLeaf& e = lumps.leafs[4];
    EXPECT_EQ(std::vector<int32_t>(e.mins, e.mins + 3), (std::vector<int32_t>{8192, 8192, 8192}));
    EXPECT_EQ(std::vector<int32_t>(e.maxs, e.maxs + 3), (std::vector<int32_t>{-8192, -8192, -8192}));

    // The face listed by three leafs is one surface; the brush listed
    // twice is one brush record.
    EXPECT_EQ(std::vector<int32_t>(lumps.leafSurfaces.begin(), lumps.leafSurfaces.end()),
              (std::vector<int32_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(lumps.surfaces.count, 2);
    EXPECT_EQ(std::vector<int32_t>(lumps.leafBrushes.begin(), lumps.leafBrushes.end()),
              (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(lumps.brushes.count, 1);

    // Model 0 covers everything the walk emitted, with the tree's bounds.
    ASSERT_EQ(lumps.models.count, 1);
    const BSPModel& world = lumps.models[0];
    EXPECT_EQ(world.firstSurface, 0);
    EXPECT_EQ(world.numSurfaces, 2);
    EXPECT_EQ(world.firstBrush, 0);
    EXPECT_EQ(world.numBrushes, 1);
    EXPECT_EQ(std::vector<float>(world.mins, world.mins + 3), (std::vector<float>{-1, -2, -3}));
    EXPECT_EQ(std::vector<float>(world.maxs, world.maxs + 3), (std::vector<float>{129, 130, 131}));
    EXPECT_EQ(std::string(lumps.entityText.data, static_cast<size_t>(lumps.entityText.length)),
              "{\n\"classname\" \"worldspawn\"\n}\n");
}

TEST_F(EmitTreeTest, QuadAndTriangleSurfaces)
{
    EmitWorld(tree, lumps, emitter);
    ASSERT_EQ(lumps.surfaces.count, 2);

    const BSPSurface& quad = lumps.surfaces[0];
    ASSERT_EQ(shared->winding.count, 4);
    EXPECT_EQ(quad.numVertices, 4);
    EXPECT_EQ(quad.firstVertex, 0);
    EXPECT_EQ(quad.firstIndex, 0);
    ASSERT_EQ(quad.numIndexes, 6);
    EXPECT_EQ(std::vector<int32_t>(lumps.indexes.begin(), lumps.indexes.begin() + 6),
              (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(quad.surfaceType, 1);
    EXPECT_EQ(quad.fogIndex, -1);
    EXPECT_EQ(quad.patchWidth, 0);
    // The top side faces down into the brush; the surface faces up.
    EXPECT_EQ(std::vector<float>(quad.normal, quad.normal + 3), (std::vector<float>{0, 0, 1}));

    for (int i = 0; i < 4; ++i) {
        const BSPVertex& v = lumps.vertices[i];
        const Vec4& p = shared->winding[i];
        EXPECT_EQ(v.position[0], p.x);
        EXPECT_EQ(v.position[1], p.y);
        EXPECT_EQ(v.position[2], p.z);
        EXPECT_FLOAT_EQ(v.texCoord[0], p.x / 256.0f);
        EXPECT_FLOAT_EQ(v.texCoord[1], -p.y / 256.0f);
        EXPECT_EQ(std::vector<float>(v.normal, v.normal + 3), (std::vector<float>{0, 0, 1}));
        EXPECT_EQ(std::vector<int>(v.color, v.color + 4), (std::vector<int>{255, 255, 255, 255}));
    }

    const BSPSurface& tri = lumps.surfaces[1];
    EXPECT_EQ(tri.firstVertex, 4);
    EXPECT_EQ(tri.numVertices, 3);
    EXPECT_EQ(tri.firstIndex, 6);
    ASSERT_EQ(tri.numIndexes, 3);
    EXPECT_EQ(std::vector<int32_t>(lumps.indexes.begin() + 6, lumps.indexes.end()),
              (std::vector<int32_t>{0, 1, 2}));
    // Points at x = 128 on a side with S = (1, 0, 0, 0) map to s = 0.5.
    for (int i = 4; i < 7; ++i)
        EXPECT_EQ(lumps.vertices[i].texCoord[0], 0.5f);
    EXPECT_EQ(std::vector<float>(tri.normal, tri.normal + 3), (std::vector<float>{1, 0, 0}));
    // One texture for both surfaces and every brush side of this map.
    EXPECT_EQ(lumps.textures.textures.count, 1);
}

TEST_F(EmitTreeTest, BrushStartsWithAxialBoundsOfItsFullSolid)
{
    // The visible-face pass leaves only one side's winding; the bounds must
    // still be those of the whole pillar (32..64, 32..48, 0..64).
    for (int i = 1; i < solid->count; ++i)
        ClearWinding((*solid)[i]->winding);
    EmitWorld(tree, lumps, emitter);

    ASSERT_EQ(lumps.brushes.count, 1);
    const BSPBrush& brush = lumps.brushes[0];
    EXPECT_EQ(brush.firstSide, 0);
    ASSERT_EQ(brush.numSides, 12);
    ASSERT_EQ(lumps.brushSides.count, 12);
    EXPECT_EQ(brush.textureIndex, 0);
    const float axial[6][4] = {{-1, 0, 0, 32}, {1, 0, 0, -64}, {0, -1, 0, 32},
                               {0, 1, 0, -48}, {0, 0, -1, 0},  {0, 0, 1, -64}};
    for (int i = 0; i < 6; ++i) {
        const BSPBrushSide& side = lumps.brushSides[i];
        ExpectPlaneNear(PlaneAt(lumps, side.planeIndex), axial[i][0], axial[i][1], axial[i][2], axial[i][3],
                        "axial side");
        EXPECT_EQ(side.textureIndex, brush.textureIndex);
    }
    // Then every side of the brush, facing out of it.
    const MapBrush& pillar = hand.map.entities[0].brushes[1];
    for (int i = 0; i < 6; ++i) {
        Plane expected = Negate(hand.map.planes.planes[pillar.sides[i].planeIndex]);
        ExpectPlaneNear(PlaneAt(lumps, lumps.brushSides[6 + i].planeIndex), expected.x, expected.y, expected.z,
                        expected.w, "brush side");
        EXPECT_EQ(lumps.brushSides[6 + i].textureIndex, 0);
    }
}

TEST(EmitBrush, SlantedSideBoundsAndSideTextures)
{
    // A wedge: x >= 0, y in [0, 32], z >= 0 and x + z <= 64, with its slanted
    // side textured differently.
    HandMap hand;
    MapBrush& wedge = hand.AddBrush(0);
    const float r = 0.70710678f;
    wedge.sides.Append(hand.Side(1, 0, 0, 0, "base/wall"));
    wedge.sides.Append(hand.Side(0, 1, 0, 0, "base/wall"));
    wedge.sides.Append(hand.Side(0, -1, 0, 32, "base/wall"));
    wedge.sides.Append(hand.Side(0, 0, 1, 0, "base/wall"));
    wedge.sides.Append(hand.Side(-r, 0, -r, 64 * r, "base/slope"));
    FaceList faces;
    BuildBrushFaces(faces, wedge, hand.map.planes);
    ClearWinding(faces[4]->winding);

    LumpStore lumps;
    Winding scratch;
    int32_t index = EmitBrush(lumps, hand.map, faces, BrushWindings::CutDown, scratch);
    EXPECT_EQ(index, 0);
    const BSPBrush& brush = lumps.brushes[0];
    ASSERT_EQ(brush.numSides, 11);
    const float axial[6][4] = {{-1, 0, 0, 0}, {1, 0, 0, -64}, {0, -1, 0, 0},
                               {0, 1, 0, -32}, {0, 0, -1, 0}, {0, 0, 1, -64}};
    for (int i = 0; i < 6; ++i)
        ExpectPlaneNear(PlaneAt(lumps, lumps.brushSides[i].planeIndex), axial[i][0], axial[i][1], axial[i][2],
                        axial[i][3], "axial side");
    ExpectPlaneNear(PlaneAt(lumps, lumps.brushSides[10].planeIndex), r, 0, r, -64 * r, "slanted side");
    // The brush takes its first side's texture; each side keeps its own.
    ASSERT_EQ(lumps.textures.textures.count, 2);
    EXPECT_EQ(brush.textureIndex, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lumps.brushSides[i].textureIndex, 0) << i;
    EXPECT_EQ(lumps.brushSides[10].textureIndex, 1);
}

// Windings still as first built give the bounds the rebuilt polygons give,
// bit for bit: slanted sides, a redundant side, brushes far enough out
// that their polygons need larger base squares.
TEST(EmitBrush, BoundsFromWindingsAsBuiltEqualTheRebuiltOnes)
{
    const float r = 0.70710678f;
    struct Side {
        float a, b, c, d;
    };
    struct Case {
        const char* name;
        std::vector<Side> sides;
    };
    const Case cases[] = {
        {"wedge", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 32}, {0, 0, 1, 0}, {-r, 0, -r, 64 * r}}},
        {"redundant side", {{1, 0, 0, 0}, {-1, 0, 0, 64}, {0, 1, 0, 0}, {0, -1, 0, 64}, {0, 0, 1, 0},
                            {0, 0, -1, 64}, {-1, 0, 0, 1000}}},
        // A box turned about z, 12,728 units out, whose polygons lie far
        // beyond the first squares of its slanted planes.
        {"tilted far out", {{0.6f, 0.8f, 0, 1800}, {-0.6f, -0.8f, 0, -1736}, {0.8f, -0.6f, 0, -12600},
                            {-0.8f, 0.6f, 0, 12664}, {0, 0, 1, 0}, {0, 0, -1, 128}}},
        {"box near 60,000", {{1, 0, 0, -60000}, {-1, 0, 0, 60256}, {0, 1, 0, 0}, {0, -1, 0, 256}, {0, 0, 1, 0},
                             {0, 0, -1, 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMap hand;
        MapBrush& brush = hand.AddBrush(1);
        for (const Side& side : c.sides)
            brush.sides.Append(hand.Side(side.a, side.b, side.c, side.d, "base/wall"));
        FaceList faces;
        BuildBrushFaces(faces, brush, hand.map.planes);
        for (int32_t i = 0; i < faces.count; ++i)
            EXPECT_EQ(faces[i]->winding.count >= 3, i < 6) << i;

        LumpStore asBuilt, rebuilt;
        Winding scratch;
        EmitBrush(asBuilt, hand.map, faces, BrushWindings::AsBuilt, scratch);
        EmitBrush(rebuilt, hand.map, faces, BrushWindings::CutDown, scratch);
        ASSERT_EQ(asBuilt.brushSides.count, rebuilt.brushSides.count);
        ASSERT_EQ(asBuilt.brushSides.count, 6 + static_cast<int32_t>(c.sides.size()));
        for (int32_t i = 0; i < asBuilt.brushSides.count; ++i)
            EXPECT_EQ(asBuilt.brushSides[i].planeIndex, rebuilt.brushSides[i].planeIndex) << i;
        ASSERT_EQ(asBuilt.planes.planes.count, rebuilt.planes.planes.count);
        EXPECT_EQ(std::memcmp(asBuilt.planes.planes.items, rebuilt.planes.planes.items,
                              sizeof(Plane) * static_cast<size_t>(asBuilt.planes.planes.count)),
                  0);
    }
}

TEST(EmitSubmodel, OnlyFacesWithAreaBecomeSurfacesAndCount)
{
    Context ctx;
    HandMap hand;
    hand.AddBox(hand.AddBrush(0), {-64, -64, -64, 64, 64, 64});
    // Entity 1: a box with one redundant side, which leaves an empty face,
    // and a brush whose two sides enclose nothing (z >= 100 and z <= 90).
    MapBrush& door = hand.AddBrush(1);
    hand.AddBox(door, {0, 0, 0, 64, 32, 16}, "base/door");
    door.sides.Append(hand.Side(-1, 0, 0, 1000, "base/door"));
    MapBrush& nothing = hand.AddBrush(1);
    nothing.sides.Append(hand.Side(0, 0, 1, -100, "base/door"));
    nothing.sides.Append(hand.Side(0, 0, -1, 90, "base/door"));

    _CBSPTree tree;
    tree.mapStore = &hand.map;
    LumpStore lumps;
    CBSPEmitter emitter;
    EmitWorld(tree, lumps, emitter);  // no root: only the entity and model 0
    ASSERT_EQ(lumps.models.count, 1);

    const Submodel submodel = CompileSubmodel(ctx, hand.map.entities[1], hand.map.planes);
    _CBSPLeafNode* leaf = submodel.leaf.get();
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(leaf->faces.count, 9);
    for (int i = 6; i < 9; ++i)
        EXPECT_EQ(leaf->faces[i]->winding.count, 0) << i;
    EmitSubmodel(leaf, emitter, hand.map.entities[1]);

    ASSERT_EQ(lumps.models.count, 2);
    const BSPModel& model = lumps.models[1];
    EXPECT_EQ(model.firstSurface, 0);
    EXPECT_EQ(model.numSurfaces, 6);
    EXPECT_EQ(lumps.surfaces.count, 6);
    // Every brush is emitted and counted, the one without points too.
    EXPECT_EQ(model.firstBrush, 0);
    EXPECT_EQ(model.numBrushes, 2);
    ASSERT_EQ(lumps.brushes.count, 2);
    const float mins[3] = {0, 0, 0}, maxs[3] = {64, 32, 16};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(model.mins[i], mins[i], 1e-3);
        EXPECT_NEAR(model.maxs[i], maxs[i], 1e-3);
    }
    for (const BSPSurface& surface : lumps.surfaces)
        EXPECT_EQ(surface.numIndexes, 6);
    // Every side is listed, the redundant one too, after the six axial ones.
    EXPECT_EQ(lumps.brushes[0].numSides, 13);
    const BSPBrush& empty = lumps.brushes[1];
    EXPECT_EQ(empty.firstSide, 13);
    ASSERT_EQ(empty.numSides, 8);
    EXPECT_EQ(lumps.brushSides.count, 21);
    // Without points its bounds keep their start values: x >= 8192 and
    // x <= -8192, a solid that holds nothing.
    ExpectPlaneNear(PlaneAt(lumps, lumps.brushSides[13].planeIndex), -1, 0, 0, 8192, "empty brush -x");
    ExpectPlaneNear(PlaneAt(lumps, lumps.brushSides[14].planeIndex), 1, 0, 0, 8192, "empty brush +x");
}

TEST(FinishLumps, PlanesGetTheirDistanceAndTexturesTheirFileNames)
{
    LumpStore lumps;
    FindOrAddPlane(lumps.planes, MakeVec4(0, 0, 1, -64));
    FindOrAddPlane(lumps.planes, MakeVec4(-1, 0, 0, 8));
    const std::string sixty = "base/" + std::string(55, 'x');
    const char* names[] = {"base/wall", "base/wall", "nested/dir/name", sixty.c_str()};
    for (int i = 0; i < 4; ++i) {
        Texture texture;
        texture.name = MakeOwningCopy(names[i]);
        texture.surfaceFlags = i == 1 ? 4 : 0;
        texture.contentFlags = 1 + i;
        FindOrAddTexture(lumps.textures, texture);
    }
    FinishLumps(lumps);

    ASSERT_EQ(lumps.planeLump.count, 2);
    EXPECT_EQ(lumps.planeLump[0].x, 0.0f);
    EXPECT_EQ(lumps.planeLump[0].z, 1.0f);
    EXPECT_EQ(lumps.planeLump[0].w, 64.0f);
    EXPECT_EQ(lumps.planeLump[1].x, -1.0f);
    EXPECT_EQ(lumps.planeLump[1].w, -8.0f);

    ASSERT_EQ(lumps.textureLump.count, 4);
    const BSPTexture* t = lumps.textureLump.items;
    EXPECT_STREQ(t[0].name, "textures/base/wall");
    // Same name, other flags: a record of its own.
    EXPECT_STREQ(t[1].name, "textures/base/wall");
    EXPECT_EQ(t[1].surfaceFlags, 4);
    EXPECT_EQ(t[1].contentFlags, 2);
    EXPECT_STREQ(t[2].name, "textures/nested/dir/name");
    // 9 + 60 characters are cut to 63; the field stays zero-terminated.
    EXPECT_EQ(std::string(t[3].name), "textures/base/" + std::string(49, 'x'));
    for (const BSPTexture& texture : lumps.textureLump) {
        size_t length = std::strlen(texture.name);
        ASSERT_LT(length, 64u);
        for (size_t i = length; i < 64; ++i)
            EXPECT_EQ(texture.name[i], '\0');
    }

    // Both tables are empty and usable again.
    EXPECT_EQ(lumps.planes.planes.count, 0);
    EXPECT_EQ(lumps.planes.index.keys.count, 0);
    EXPECT_EQ(lumps.textures.textures.count, 0);
    EXPECT_EQ(lumps.textures.index.keys.count, 0);
    EXPECT_EQ(FindOrAddPlane(lumps.planes, MakeVec4(0, 0, 1, 8)), 0);
    Texture texture;
    texture.name = MakeOwningCopy("base/floor");
    EXPECT_EQ(FindOrAddTexture(lumps.textures, texture), 0);
}
