#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bsp_fixture.h"
#include "common/context.h"
#include "orvalt/bsp/brushfaces.h"
#include "orvalt/bsp/bspbuilder.h"
#include "tests/support/logcapture.h"

namespace {

// The clipped corners go through the rsqrt estimate of the base winding.
constexpr float kCornerTolerance = 0.002f;

bool SameBits(const Vec4& a, const Vec4& b) { return std::memcmp(&a, &b, sizeof(Vec4)) == 0; }

Winding Square(std::initializer_list<Vec4> corners)
{
    Winding w;
    for (const Vec4& p : corners)
        AppendPoint(w, p);
    return w;
}

// Every point of the face lies close to one of the corners, each corner
// is met, and there are exactly as many points as corners.
void ExpectCovers(const Winding& w, const std::vector<Vec4>& corners)
{
    ASSERT_EQ(w.count, static_cast<int32_t>(corners.size()));
    std::vector<bool> met(corners.size(), false);
    for (const Vec4& p : w) {
        bool found = false;
        for (size_t c = 0; c < corners.size(); ++c) {
            if (std::fabs(p.x - corners[c].x) < kCornerTolerance && std::fabs(p.y - corners[c].y) < kCornerTolerance &&
                std::fabs(p.z - corners[c].z) < kCornerTolerance) {
                EXPECT_FALSE(met[c]);
                met[c] = found = true;
            }
        }
        EXPECT_TRUE(found) << p.x << " " << p.y << " " << p.z;
        EXPECT_EQ(p.w, 1.0f);
    }
}

// Fails when a plane index is chosen twice on one root-to-leaf path.
class PathPlaneChecker : public IBSPTreeVisitor {
public:
    std::multiset<int32_t> path;
    int repeats = 0, leafs = 0, splits = 0;
    size_t deepest = 0;

    void VisitSplit(_CBSPSplitNode* node) override
    {
        repeats += path.count(node->planeIndex) > 0;
        path.insert(node->planeIndex);
        deepest = std::max(deepest, path.size());
        ++splits;
    }
    void LeaveSplit(_CBSPSplitNode* node) override { path.erase(path.find(node->planeIndex)); }
    void VisitLeaf(_CBSPLeafNode*) override { ++leafs; }
};

TEST(BspBuilder, OneBoxGivesSixCoveringFacesAndAChainOfSixSplits)
{
    Context ctx;
    TestMap map;
    const Vec4 lo = P(0, 0, 0), hi = P(64, 48, 32);
    MapBrush& brush = AddBox(map.store, map.World(), lo, hi);
    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;

    LogCapture log(ctx.log);
    ASSERT_TRUE(BuildTree(ctx, builder, tree));
    EXPECT_EQ(log.text, "   1 brushes from map.\n   6 faces from map.\n   7 leafs on tree.\n");
    EXPECT_EQ(builder.leafCount, 7);
    EXPECT_EQ(builder.faces.count, 0);  // released after the build

    ASSERT_EQ(tree.brushes.count, 1);
    ASSERT_EQ(tree.faces.count, 6);
    const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    const std::vector<std::vector<Vec4>> sides = {
        {P(x0, y0, z0), P(x0, y1, z0), P(x0, y1, z1), P(x0, y0, z1)},
        {P(x1, y0, z0), P(x1, y1, z0), P(x1, y1, z1), P(x1, y0, z1)},
        {P(x0, y0, z0), P(x1, y0, z0), P(x1, y0, z1), P(x0, y0, z1)},
        {P(x0, y1, z0), P(x1, y1, z0), P(x1, y1, z1), P(x0, y1, z1)},
        {P(x0, y0, z0), P(x1, y0, z0), P(x1, y1, z0), P(x0, y1, z0)},
        {P(x0, y0, z1), P(x1, y0, z1), P(x1, y1, z1), P(x0, y1, z1)},
    };
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(tree.faces[s], (*tree.brushes[0])[s].get());
        EXPECT_EQ(tree.faces[s]->side, &brush.sides[s]);
        ExpectCovers(tree.faces[s]->winding, sides[s]);
    }

    // Every candidate scores 0, so each node takes its first face: the
    // sides in order, each node with an empty back leaf.
    _CBSPNode* node = tree.root.get();
    for (int s = 0; s < 6; ++s) {
        ASSERT_EQ(node->Kind(), NODE_SPLIT);
        _CBSPSplitNode* split = static_cast<_CBSPSplitNode*>(node);
        EXPECT_EQ(split->planeIndex, brush.sides[s].planeIndex);
        EXPECT_EQ(split->faceIndices.count, 0);
        ASSERT_EQ(split->back->Kind(), NODE_LEAF);
        EXPECT_EQ(static_cast<_CBSPLeafNode*>(split->back.get())->flags, 0);
        node = split->front.get();
    }
    EXPECT_EQ(node->Kind(), NODE_LEAF);

    EXPECT_NEAR(tree.mins.x, x0, kCornerTolerance);
    EXPECT_NEAR(tree.maxs.z, z1, kCornerTolerance);
    EXPECT_EQ(tree.mins.w, 1.0f);
    EXPECT_EQ(tree.maxs.w, 1.0f);
}

TEST(BspBuilder, TreeBoundsStartAtTheLimits)
{
    Context ctx;
    // Only the two x faces survive the base square here; both lie beyond
    // 8192, so the start value stays the minimum.
    TestMap map;
    AddBox(map.store, map.World(), P(9000, 0, 0), P(9100, 64, 64));
    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    LogCapture log(ctx.log);
    ASSERT_TRUE(BuildTree(ctx, builder, tree));
    EXPECT_EQ(tree.mins.x, 8192.0f);
    EXPECT_NEAR(tree.maxs.x, 9100.0f, kCornerTolerance);
    EXPECT_NEAR(tree.mins.y, 0.0f, kCornerTolerance);
}

TEST(BspBuilder, CollectionFailures)
{
    Context ctx;
    {
        MapStore store;
        _CBSPTree tree;
        tree.mapStore = &store;
        CBSPBuilder builder;
        LogCapture log(ctx.log);
        EXPECT_FALSE(BuildTree(ctx, builder, tree));
        EXPECT_EQ(log.text, "Map has no entities\n");
        EXPECT_EQ(tree.root, nullptr);
    }
    {
        // Brushes only in a later entity do not count.
        TestMap map;
        MapEntity& door = map.AddEntity();
        AddBox(map.store, door, P(0, 0, 0), P(8, 8, 8));
        _CBSPTree tree;
        tree.mapStore = &map.store;
        CBSPBuilder builder;
        LogCapture log(ctx.log);
        EXPECT_FALSE(BuildTree(ctx, builder, tree));
        EXPECT_EQ(log.text, "Worldspawn has no geometry\n");
        EXPECT_EQ(tree.root, nullptr);
        EXPECT_EQ(tree.brushes.count, 0);
        EXPECT_EQ(builder.faces.count, 0);
    }
}

TEST(BspBuilder, CollectionKeepsBrushOrderAndCountsEmptyFaces)
{
    Context ctx;
    TestMap map;
    AddBox(map.store, map.World(), P(0, 0, 0), P(32, 32, 32));
    // A box with a seventh side that never touches it: x >= -100.
    MapBrush& second = AddBox(map.store, map.World(), P(64, 0, 0), P(96, 32, 32));
    BrushSide redundant;
    redundant.planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(1, 0, 0, 100));
    redundant.textureIndex = 0;
    second.sides.Append(redundant);

    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    builder.tree = &tree;
    LogCapture log(ctx.log);
    ASSERT_TRUE(CollectWorldBrushes(ctx, *builder.tree, builder.faces));
    EXPECT_EQ(log.text, "   2 brushes from map.\n  13 faces from map.\n");

    ASSERT_EQ(tree.brushes.count, 2);
    ASSERT_EQ(tree.faces.count, 13);
    ASSERT_EQ(builder.faces.count, 13);
    for (int i = 0; i < 13; ++i) {
        const FaceList& list = *tree.brushes[i < 6 ? 0 : 1];
        const Face* face = list[i < 6 ? i : i - 6].get();
        EXPECT_EQ(tree.faces[i], face);
        EXPECT_EQ(builder.faces[i].side, face->side);
        ASSERT_EQ(builder.faces[i].winding.count, face->winding.count);
        if (face->winding.count > 0) {
            EXPECT_NE(builder.faces[i].winding.items, face->winding.items);  // an own copy
        }
        for (int p = 0; p < face->winding.count; ++p)
            EXPECT_TRUE(SameBits(builder.faces[i].winding[p], face->winding[p]));
    }
    EXPECT_EQ(tree.faces[12]->winding.count, 0);
    EXPECT_EQ(tree.faces[7]->winding.count, 4);  // the redundant plane cut nothing
}

TEST(BspBuilder, SplitScores)
{
    struct Case {
        int32_t front, back, cross, n;
        bool preferred;
        float expected;
    };
    const Case cases[] = {
        {3, 3, 0, 6, false, 0.0f},  // equal non-zero counts score 0, not 1
        {0, 0, 0, 1, false, 0.0f},
        {3, 1, 2, 8, false, (1.0f / 3.0f) / 1.25f},
        {1, 3, 2, 8, false, (1.0f / 3.0f) / 1.25f},
        {1, 3, 0, 4, false, 1.0f / 3.0f},
        {5, 0, 0, 5, true, 0.1f},
        {4, 2, 0, 7, true, 0.5f + 0.1f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitScore(c.front, c.back, c.cross, c.n, c.preferred), c.expected)
            << c.front << " " << c.back << " " << c.cross << " " << c.n;
}

// 40 unit squares on the planes x = 0 .. 39 (normals +x), one face each;
// an optional 41st on the plane of x = 18.
struct ParallelFaces {
    TestMap map;
    int32_t flagged;
    std::vector<BrushSide> sides;
    _CBSPTree tree;
    CBSPBuilder builder;
    _CBSPSplitNode node;

    explicit ParallelFaces(const std::vector<int>& preferred, bool extraOn18 = false)
    {
        flagged = AddTexture(map.store, "base/hint", PREFERRED_SPLIT_FLAG);
        const int n = extraOn18 ? 41 : 40;
        sides.resize(static_cast<size_t>(n));
        tree.mapStore = &map.store;
        builder.tree = &tree;
        builder.faces.SetCount(n);
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(i < 40 ? i : 18);
            const float y = i < 40 ? 0.0f : 5.0f;
            sides[static_cast<size_t>(i)].planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(1, 0, 0, -x));
            sides[static_cast<size_t>(i)].textureIndex = 0;
            builder.faces[i].side = &sides[static_cast<size_t>(i)];
            builder.faces[i].winding = Square({P(x, y, 0), P(x, y + 1, 0), P(x, y + 1, 1), P(x, y, 1)});
            node.faceIndices.Append(i);
        }
        for (int i : preferred)
            sides[static_cast<size_t>(i)].textureIndex = flagged;
    }
    int32_t PlaneOfFace(int i) const { return sides[static_cast<size_t>(i)].planeIndex; }
};

TEST(BspBuilder, ChooseSplitPlaneTiesAndPreferredFlag)
{
    // Face i has i faces behind and 39 - i in front: faces 19 and 20 tie
    // at 0.95, face 18 scores 18/21 (0.857), face 17 17/22 (0.773).
    struct Case {
        std::vector<int> preferred;
        bool extraOn18;
        int expectedFace;
    };
    const Case cases[] = {
        {{}, false, 19},    // ties keep the earliest
        {{18}, false, 18},  // less than 0.1 worse: the flag wins
        {{17}, false, 19},  // more than 0.1 worse: it does not
        {{20}, false, 20},
        // Face 40 shares face 18's plane; it alone carries the flag, so the
        // plane's counts are shared but the bonus is per candidate (face 20
        // scores 21/19 -> 0.905 best unflagged; 0.857 + 0.1 beats it).
        {{40}, true, 18},
    };
    for (const Case& c : cases) {
        ParallelFaces setup(c.preferred, c.extraOn18);
        EXPECT_EQ(ChooseSplitPlane(setup.builder, setup.node), setup.PlaneOfFace(c.expectedFace))
            << "expected face " << c.expectedFace;
    }
}

TEST(BspBuilder, CrossingFaceSplitsIntoANewFrontIndex)
{
    TestMap map;
    BrushSide sides[3];
    sides[0].planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(0, 1, 0, 0));  // y = 0
    sides[1].planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(1, 0, 0, 0));  // x = 0
    sides[2].planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(0, 0, 1, 0));  // z = 0
    for (BrushSide& s : sides)
        s.textureIndex = 0;

    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    builder.tree = &tree;
    builder.faces.SetCount(3);
    builder.faces[0].side = &sides[0];
    builder.faces[0].winding = Square({P(-1, 0, 0), P(1, 0, 0), P(1, 0, 1), P(-1, 0, 1)});
    builder.faces[1].side = &sides[1];
    builder.faces[1].winding = Square({P(0, -1, 0), P(0, 1, 0), P(0, 1, 1), P(0, -1, 1)});
    builder.faces[2].side = &sides[2];
    builder.faces[2].winding = Square({P(-1, -1, 0), P(1, -1, 0), P(1, 1, 0), P(-1, 1, 0)});

    _CBSPSplitNode* root = new _CBSPSplitNode;
    for (int i = 0; i < 3; ++i)
        root->faceIndices.Append(i);
    tree.root.reset(root);
    PartitionNode(builder, *root);

    // No candidate scores above 0 (face 2 has the others on one side, the
    // others cross each other), so face 0's plane is taken.
    EXPECT_EQ(root->planeIndex, sides[0].planeIndex);
    EXPECT_EQ(root->faceIndices.count, 0);
    EXPECT_EQ(root->faceIndices.capacity, 0);
    ASSERT_EQ(builder.faces.count, 5);  // faces 1 and 2 both cross y = 0
    ASSERT_EQ(root->front->Kind(), NODE_SPLIT);
    ASSERT_EQ(root->back->Kind(), NODE_SPLIT);
    const Array<int32_t>& front = root->front->faceIndices;
    const Array<int32_t>& back = root->back->faceIndices;
    ASSERT_EQ(front.count, 2);
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(front[0], 3);
    EXPECT_EQ(front[1], 4);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
    EXPECT_EQ(builder.leafCount, 0);

    for (int k = 0; k < 2; ++k) {
        const Face& frontPiece = builder.faces[3 + k];
        const Face& backPiece = builder.faces[1 + k];
        EXPECT_EQ(frontPiece.side, backPiece.side);
        for (const Vec4& p : frontPiece.winding)
            EXPECT_GE(p.y, 0.0f);
        for (const Vec4& p : backPiece.winding)
            EXPECT_LE(p.y, 0.0f);
        // The cut corners are bit for bit the same in both pieces.
        int shared = 0;
        for (const Vec4& p : frontPiece.winding)
            if (p.y == 0.0f)
                for (const Vec4& q : backPiece.winding)
                    shared += SameBits(p, q);
        EXPECT_EQ(shared, 2);
    }
}

TEST(BspBuilder, FacesAllOnOnePlaneGiveTwoLeafs)
{
    TestMap map;
    BrushSide side;
    side.planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(0, 0, 1, -16));
    side.textureIndex = 0;
    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    builder.tree = &tree;
    builder.faces.SetCount(3);
    for (int i = 0; i < 3; ++i) {
        const float x = static_cast<float>(i * 10);
        builder.faces[i].side = &side;
        builder.faces[i].winding = Square({P(x, 0, 16), P(x + 4, 0, 16), P(x + 4, 4, 16)});
    }
    builder.faces[2].winding.Release();  // an empty winding lies on every plane
    CreateRoot(builder);
    tree.Accept(builder);
    EXPECT_EQ(builder.leafCount, 2);
    _CBSPSplitNode* root = static_cast<_CBSPSplitNode*>(tree.root.get());
    EXPECT_EQ(root->front->Kind(), NODE_LEAF);
    EXPECT_EQ(root->back->Kind(), NODE_LEAF);
}

TEST(BspBuilder, FaceOnItsOwnPlaneIsUsedUpEvenWhenItsPointsDrifted)
{
    // A split piece far from the origin whose points lie 0.01 in front of
    // its own plane: tested point by point it is a front face, so its own
    // plane would never use it up and the build would recurse forever.
    TestMap map;
    BrushSide side;
    side.planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(1, 0, 0, -100000));
    side.textureIndex = 0;
    const Plane plane = map.store.planes.planes[side.planeIndex];

    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    builder.tree = &tree;
    builder.faces.SetCount(1);
    builder.faces[0].side = &side;
    builder.faces[0].winding =
        Square({P(100000.01f, 0, 0), P(100000.01f, 64, 0), P(100000.01f, 64, 64), P(100000.01f, 0, 64)});
    ASSERT_EQ(ClassifyWinding(builder.faces[0].winding, plane), SIDE_FRONT);
    EXPECT_EQ(ClassifyFaceForSplit(builder.faces[0], side.planeIndex, plane), SIDE_ON);

    CreateRoot(builder);
    tree.Accept(builder);
    EXPECT_EQ(builder.leafCount, 2);
}

// Two worlds where split pieces drift off their own planes by more than
// ON_EPSILON (tested point by point, both builds run out of memory):
// slanted pillars and boxes around (3000, 3000), and slightly tilted slabs
// around x = 100000 (only planes facing x keep a base winding that far out).
void AddPillarWorld(TestMap& map)
{
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const float x = 3000.0f + static_cast<float>(i) * 61.0f, y = 3000.0f + static_cast<float>(j) * 53.0f;
            AddSlantedPillar(map.store, map.World(), x, y, 17, 0.3f + 0.37f * static_cast<float>(i * 8 + j),
                             static_cast<float>(-8 - i), static_cast<float>(60 + j));
            AddBox(map.store, map.World(), P(x + 20, y + 25, 0), P(x + 45, y + 40, static_cast<float>(16 + j * 3)));
        }
    }
}

void AddSlabWorld(TestMap& map)
{
    for (int k = 0; k < 40; ++k) {
        const float x = 100000.0f + static_cast<float>(k) * 24.0f;
        const float a = 0.013f * static_cast<float>((k * 7) % 5 - 2), b = 0.011f * static_cast<float>((k * 3) % 7 - 3);
        const float a2 = 0.017f * static_cast<float>((k * 5) % 3 - 1),
                    b2 = 0.009f * static_cast<float>((k * 11) % 5 - 2);
        AddBrush(map.store, map.World(),
                 {PlaneThrough(MakeVec4(1, a, b, 0), P(x, 0, 0)), PlaneThrough(MakeVec4(-1, a2, b2, 0), P(x + 16, 0, 0)),
                  PlaneThrough(MakeVec4(0.3f, 1, 0.2f, 0), P(x, -200, 0)),
                  PlaneThrough(MakeVec4(0.2f, -1, 0.1f, 0), P(x, 200, 0)),
                  PlaneThrough(MakeVec4(0.1f, 0.1f, 1, 0), P(x, 0, -300)),
                  PlaneThrough(MakeVec4(0.15f, -0.1f, -1, 0), P(x, 0, 300))});
    }
}

TEST(BspBuilder, FarFromTheOriginTheBuildEndsAndNoPathRepeatsAPlane)
{
    Context ctx;
    for (void (*add)(TestMap&) : {AddPillarWorld, AddSlabWorld}) {
        TestMap map;
        add(map);
        _CBSPTree tree;
        tree.mapStore = &map.store;
        CBSPBuilder builder;
        LogCapture log(ctx.log);
        ASSERT_TRUE(BuildTree(ctx, builder, tree));
        PathPlaneChecker checker;
        tree.Accept(checker);
        EXPECT_EQ(checker.repeats, 0);
        EXPECT_EQ(checker.leafs, checker.splits + 1);
        EXPECT_EQ(checker.leafs, builder.leafCount);
        EXPECT_NE(log.text.find(std::to_string(builder.leafCount) + " leafs on tree.\n"), std::string::npos);
    }
}

// The plain form of the choice: every candidate classifies every face
// point by point. The builder's shortcuts must never choose otherwise.
int32_t PlainChoice(const CBSPBuilder& builder, const _CBSPSplitNode& node)
{
    const Array<int32_t>& list = node.faceIndices;
    float best = 0.0f;
    int32_t bestPos = 0;
    for (int32_t k = 0; k < list.count; ++k) {
        const Face& candidate = builder.faces[list[k]];
        const int32_t planeIndex = candidate.side->planeIndex;
        const Plane& plane = builder.tree->PlaneOf(planeIndex);
        int32_t front = 0, back = 0, cross = 0;
        for (int32_t j = 0; j < list.count; ++j) {
            const PlaneSide side = ClassifyFaceForSplit(builder.faces[list[j]], planeIndex, plane);
            front += side == SIDE_FRONT;
            back += side == SIDE_BACK;
            cross += side == SIDE_CROSS;
        }
        const bool preferred =
            (builder.tree->mapStore->textures.textures[candidate.side->textureIndex].surfaceFlags & PREFERRED_SPLIT_FLAG) != 0;
        const float score = SplitScore(front, back, cross, list.count, preferred);
        if (score > best) {
            best = score;
            bestPos = k;
        }
    }
    return builder.faces[list[bestPos]].side->planeIndex;
}

// The counts of every candidate plane, face by face as ChooseSplitPlane
// defines them.
SplitCounts PlainCounts(const Array<Face>& faces, const Array<int32_t>& list, int32_t planeIndex, const Plane& plane)
{
    SplitCounts counts;
    for (int32_t j = 0; j < list.count; ++j) {
        const PlaneSide side = ClassifyFaceForSplit(faces[list[j]], planeIndex, plane);
        counts.front += side == SIDE_FRONT;
        counts.back += side == SIDE_BACK;
        counts.cross += side == SIDE_CROSS;
    }
    return counts;
}

class CheckingBuilder : public CBSPBuilder {
public:
    int nodes = 0, mismatches = 0;
    // Nodes whose counts came from their parent's, and carried counts that
    // differ from counting the node's faces afresh.
    int carriedNodes = 0, carriedMismatches = 0;
    void VisitSplit(_CBSPSplitNode* node) override
    {
        ++nodes;
        if (carried.count > 0 && carried.Last().node == node) {
            ++carriedNodes;
            const Array<PlaneSplitCounts>& entries = carried.Last().entries;
            std::vector<int32_t> planes;
            for (int32_t f : node->faceIndices)
                planes.push_back(faces[f].side->planeIndex);
            std::sort(planes.begin(), planes.end());
            planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
            carriedMismatches += entries.count != static_cast<int32_t>(planes.size());
            for (const PlaneSplitCounts& entry : entries) {
                const SplitCounts plain =
                    PlainCounts(faces, node->faceIndices, entry.planeIndex, tree->PlaneOf(entry.planeIndex));
                carriedMismatches += plain.front != entry.counts.front || plain.back != entry.counts.back ||
                                     plain.cross != entry.counts.cross;
            }
        }
        mismatches += PlainChoice(*this, *node) != ChooseSplitPlane(*this, *node);
        PartitionNode(*this, *node);
    }
};

// A brush of many sides around a centre, by Fibonacci normals.
void AddRoundBrush(TestMap& map, int sides, const Vec4& centre, float radius)
{
    AddBrush(map.store, map.World(), {});
    for (int i = 0; i < sides; ++i) {
        const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(sides);
        const float r = std::sqrt(1.0f - z * z), a = 2.39996323f * static_cast<float>(i);
        const Vec4 outward = MakeVec4(r * std::cos(a), r * std::sin(a), z, 0);
        BrushSide side;
        side.planeIndex =
            FindOrAddPlane(map.store.planes, PlaneThrough(Negate(outward), Add(centre, Scale(outward, radius))));
        side.textureIndex = 0;
        map.World().brushes.Last().sides.Append(side);
    }
}

TEST(BspBuilder, ShortcutsChooseAsThePlainScan)
{
    Context ctx;
    // Pillars, slabs and cubes whose sides share planes and touch each
    // other's planes, with hint faces; then a brush of many sides, whose
    // faces make a chain of nodes that each lose one face and take their
    // counts from their parent, in a room whose walls its planes split.
    TestMap rooms, round;
    AddPillarWorld(rooms);
    AddSlabWorld(rooms);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 2; ++k) {
                const float x = static_cast<float>(i * 24), y = static_cast<float>(j * 16), z = static_cast<float>(k * 16);
                AddBox(rooms.store, rooms.World(), P(x, y, z), P(x + 16, y + 16, z + 16));
            }
    const int32_t hint = AddTexture(rooms.store, "base/hint", PREFERRED_SPLIT_FLAG);
    for (int32_t b = 0; b < rooms.World().brushes.count; b += 5)
        rooms.World().brushes[b].sides[b % 6].textureIndex = hint;
    AddRoundBrush(round, 250, P(0, 0, 0), 200.0f);
    const float L = 400, T = 16;
    AddBox(round.store, round.World(), P(-L - T, -L - T, -L - T), P(L + T, L + T, -L));
    AddBox(round.store, round.World(), P(-L - T, -L - T, L), P(L + T, L + T, L + T));
    AddBox(round.store, round.World(), P(-L - T, -L - T, -L), P(-L, L + T, L));
    AddBox(round.store, round.World(), P(L, -L - T, -L), P(L + T, L + T, L));
    AddBox(round.store, round.World(), P(-L, -L - T, -L), P(L, -L, L));
    AddBox(round.store, round.World(), P(-L, L, -L), P(L, L + T, L));

    int carriedNodes = 0;
    for (TestMap* map : {&rooms, &round}) {
        _CBSPTree tree;
        tree.mapStore = &map->store;
        CheckingBuilder builder;
        LogCapture log(ctx.log);
        ASSERT_TRUE(BuildTree(ctx, builder, tree));
        EXPECT_GT(builder.nodes, 100);
        EXPECT_EQ(builder.mismatches, 0);
        EXPECT_EQ(builder.carriedMismatches, 0);
        carriedNodes += builder.carriedNodes;
    }
    EXPECT_GT(carriedNodes, 100);
}

TEST(BspBuilder, SplitCounterGivesThePointByPointCounts)
{
    // Clusters of small faces whose points lie within a few ON_EPSILON of
    // slanted and axial planes, far out and near the origin, so that box
    // corners straddle every side boundary; some faces lie on their own
    // plane with drifted points, some are empty, and some carry points
    // that are not finite (reachable through overflowing intersections of
    // huge coordinates), which a box of corners cannot stand for.
    TestMap map;
    std::vector<Plane> planes = {
        PlaneThrough(MakeVec4(1, 0, 0, 0), P(3, 0, 0)),
        PlaneThrough(MakeVec4(0.3f, 0.7f, 0.1f, 0), P(2000, -3000, 17)),
        PlaneThrough(MakeVec4(-0.6f, 0.2f, 0.9f, 0), P(100000, 5, -40000)),
        PlaneThrough(MakeVec4(0.01f, -1, 0.02f, 0), P(-7, 123.456f, 9)),
    };
    for (size_t i = 0, n = planes.size(); i < n; ++i)
        planes.push_back(Negate(planes[i]));
    std::vector<int32_t> indices;
    for (const Plane& plane : planes)
        indices.push_back(FindOrAddPlane(map.store.planes, plane));
    const int32_t planeCount = map.store.planes.planes.count;

    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;  // [0, 1)
    };
    const float offsets[] = {0.0f, 0.001f, -0.001f, 0.000999f, -0.000999f, 0.0011f, -0.0011f, 0.5f, -0.5f};

    constexpr int kFaces = 600;
    std::vector<BrushSide> sides(kFaces);
    Array<Face> faces;
    faces.SetCount(kFaces);
    Array<int32_t> list;
    for (int f = 0; f < kFaces; ++f) {
        const size_t near = static_cast<size_t>(f / 7) % planes.size();
        const Plane& plane = planes[near];
        sides[static_cast<size_t>(f)].planeIndex = indices[f % 3 == 0 ? near : static_cast<size_t>(f) % indices.size()];
        sides[static_cast<size_t>(f)].textureIndex = 0;
        faces[f].side = &sides[static_cast<size_t>(f)];
        list.Append(f);
        if (f % 97 == 5)
            continue;  // empty winding
        // A point of the plane near the cluster's centre, then corners off
        // it along the normal by the chosen offsets, spread a little in the
        // plane.
        const Vec4 centre = Add(Scale(MakeVec4(plane.x, plane.y, plane.z, 0), -plane.w),
                                MakeVec4(static_cast<float>(f / 7 % 5) * 0.25f, 0.5f, -0.25f, 1.0f));
        const int points = 3 + f % 4;
        for (int p = 0; p < points; ++p) {
            const float along = offsets[static_cast<size_t>(next() * 9.0f) % 9] + (next() - 0.5f) * 0.002f * (f % 2);
            const Vec4 spread = MakeVec4(next() - 0.5f, next() - 0.5f, next() - 0.5f, 0.0f);
            AppendPoint(faces[f].winding,
                        Add(Add(centre, Scale(MakeVec4(plane.x, plane.y, plane.z, 0), along)), Scale(spread, 0.01f)));
        }
    }
    const float inf = INFINITY;
    const Vec4 odd[] = {MakeVec4(NAN, 0, 0, 1), MakeVec4(inf, 0, 0, 1), MakeVec4(-inf, 5, 5, 1),
                        MakeVec4(0, inf, -inf, 1), MakeVec4(NAN, NAN, NAN, 1)};

    SplitCounter counter;
    for (bool withOdd : {false, true}) {
        if (withOdd)
            for (int k = 0; k < 5; ++k)
                for (int f = 10 + k; f < kFaces; f += 50)
                    if (faces[f].winding.count > 0)
                        faces[f].winding[1] = odd[k];
        PrepareSplitCounter(counter, faces, list, planeCount);
        for (int32_t p = 0; p < planeCount; ++p) {
            const Plane& plane = map.store.planes.planes[p];
            const SplitCounts expected = PlainCounts(faces, list, p, plane);
            const SplitCounts& got = CountSplitSides(counter, faces, p, plane);
            EXPECT_EQ(got.front, expected.front) << "plane " << p << (withOdd ? " odd" : "");
            EXPECT_EQ(got.back, expected.back) << "plane " << p << (withOdd ? " odd" : "");
            EXPECT_EQ(got.cross, expected.cross) << "plane " << p << (withOdd ? " odd" : "");
        }
    }
    ReleaseSplitCounter(counter);
}

TEST(BspBuilder, RebuildKeepsEachReachedFaceOnceAtItsLastOccurrence)
{
    Context ctx;
    TestMap map;
    AddBox(map.store, map.World(), P(0, 0, 0), P(64, 64, 64));
    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    {
        LogCapture quiet(ctx.log);
        ASSERT_TRUE(BuildTree(ctx, builder, tree));
    }
    std::vector<Face*> box(tree.faces.begin(), tree.faces.end());

    // The leafs in walk order get face lists as the visible-face pass
    // would leave them; the third is not reached.
    struct LeafCollector : IBSPTreeVisitor {
        std::vector<_CBSPLeafNode*> leafs;
        void VisitSplit(_CBSPSplitNode*) override {}
        void LeaveSplit(_CBSPSplitNode*) override {}
        void VisitLeaf(_CBSPLeafNode* leaf) override { leafs.push_back(leaf); }
    } collector;
    tree.Accept(collector);
    ASSERT_EQ(collector.leafs.size(), 7u);
    const std::vector<std::vector<int>> lists = {{0, 1}, {2, 0}, {3}, {1, 4}};
    for (size_t l = 0; l < lists.size(); ++l) {
        collector.leafs[l]->flags = l == 2 ? LEAF_NONE : LEAF_REACHED;
        for (int f : lists[l])
            collector.leafs[l]->faces.Append(box[static_cast<size_t>(f)]);
    }

    LogCapture log(ctx.log);
    RebuildOptimizedTree(ctx, builder);
    // Collected 0 1 2 0 1 4: last occurrences in order are 2, 0, 1, 4.
    ASSERT_EQ(tree.faces.count, 4);
    EXPECT_EQ(tree.faces[0], box[2]);
    EXPECT_EQ(tree.faces[1], box[0]);
    EXPECT_EQ(tree.faces[2], box[1]);
    EXPECT_EQ(tree.faces[3], box[4]);
    // The four box sides form a chain again: 4 splits, 5 leafs.
    EXPECT_EQ(log.text, "   4 faces on tree\n   5 leafs on tree.\n");
    EXPECT_EQ(builder.faces.count, 0);
    EXPECT_EQ(tree.brushes.count, 1);  // the brushes are not touched
    PathPlaneChecker checker;
    tree.Accept(checker);
    EXPECT_EQ(checker.splits, 4);
    EXPECT_EQ(static_cast<_CBSPSplitNode*>(tree.root.get())->planeIndex, box[2]->side->planeIndex);
}

TEST(BspBuilder, TwentyThousandBrushWorldBuilds)
{
    Context ctx;
    // A 3D grid of separate cubes: 28 x 28 x 26 = 20384 brushes.
    TestMap map;
    for (int i = 0; i < 28; ++i)
        for (int j = 0; j < 28; ++j)
            for (int k = 0; k < 26; ++k) {
                const float x = static_cast<float>(i * 32), y = static_cast<float>(j * 32),
                            z = static_cast<float>(k * 32);
                AddBox(map.store, map.World(), P(x, y, z), P(x + 16, y + 16, z + 16));
            }
    _CBSPTree tree;
    tree.mapStore = &map.store;
    CBSPBuilder builder;
    LogCapture log(ctx.log);
    ASSERT_TRUE(BuildTree(ctx, builder, tree));
    EXPECT_EQ(log.text.find("20384 brushes from map.\n122304 faces from map.\n"), 0u);
    PathPlaneChecker checker;
    tree.Accept(checker);
    EXPECT_EQ(checker.repeats, 0);
    EXPECT_EQ(checker.leafs, builder.leafCount);
    EXPECT_GT(builder.leafCount, 20384);
}

}  // namespace
