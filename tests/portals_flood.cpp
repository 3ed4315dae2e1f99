// The reachability flood, the leaf locator and the node bounds.
#include <gtest/gtest.h>

#include <vector>

#include "common/context.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/visiblefaces.h"
#include "tests/portals_maps.h"
#include "tests/support/mapgen.h"

namespace {

// Runs maps and hand-built trees through the flood and checks which leafs it marks, how it numbers
// them and what boxes they get afterwards. Text maps go through FloodedMap, while small trees and
// a long portal chain are built by hand where exact planes or sizes matter. The flags of a leaf
// link the stages: the flood enters a leaf whose flags are 0, marks and numbers it, and
// ComputeNodeBounds then gives boxes to flagged leafs. Bounds therefore have to be computed after
// the flood, or after the flags are set by hand.
const std::string kRoom = SealedBox(0, 0, -64, 256, 256, 64);

// The flood as a plain recursion, for comparing orders on small maps.
void ReferenceFlood(CPortalBuilder& builder, _CBSPLeafNode* leaf)
{
    // Any flag stops the recursion: an opaque leaf blocks it, and a reached one already has its
    // number.
    if (leaf->flags != 0)
        return;
    // Marked before the neighbours are visited, or the shared portal would lead straight back here
    // and the recursion would not end.
    leaf->flags = LEAF_REACHED;
    leaf->leafNumber = builder.nextLeafNumber++;
    for (int32_t index : leaf->portals) {
        const Portal& portal = builder.portalSet[index];
        // The cast holds because portals end up between leafs only; split nodes keep no list once
        // the portals are built.
        _CBSPNode* other = portal.nodes[0] == leaf ? portal.nodes[1] : portal.nodes[0];
        ReferenceFlood(builder, static_cast<_CBSPLeafNode*>(other));
    }
}

}  // namespace

TEST(Flood, SecondSeedInTheSameRoomNumbersNothing)
{
    FloodedMap one, two;
    ASSERT_TRUE(one.Run(WorldWithOrigins(kRoom, {"128 128 0"})));
    ASSERT_TRUE(two.Run(WorldWithOrigins(kRoom, {"128 128 0", "32 200 -40"})));
    // Rules out two equal but empty results.
    EXPECT_GT(one.portals.nextLeafNumber, 0);
    EXPECT_EQ(one.ReachableLine(), two.ReachableLine());
    EXPECT_EQ(one.LeafNumbers(), two.LeafNumbers());
    EXPECT_TRUE(IsMapClosed(two.portals));
}

TEST(Flood, SeedsThatReachNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> origins;
    } cases[] = {
        {"inside the floor brush", {"128 128 -72"}},
        {"inside a wall", {"-8 128 0"}},
        {"no origin key at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloodedMap map;
        ASSERT_TRUE(map.Run(WorldWithOrigins(kRoom, c.origins)));
        EXPECT_EQ(map.ReachableLine(), "   0 reachable leafs.");
        for (const _CBSPLeafNode* leaf : CollectLeafs(map.parsed.tree)) {
            // Only the reached bit is tested, since solid leafs may carry LEAF_OPAQUE.
            EXPECT_EQ(leaf->flags & LEAF_REACHED, 0);
            EXPECT_EQ(leaf->leafNumber, -1);
        }
    }
}

// An origin that is not three numbers would seed the flood somewhere the
// designer never put the entity: the map is refused before any flood.
TEST(Flood, OriginsThatAreNotThreeNumbersNeverSeedAFlood)
{
    // One value too few, one beyond the range of a float (about 3.4e38), and one with a letter
    // inside a number.
    for (const char* origin : {"128 128", "1e40 128 0", "128 1x28 0"}) {
        SCOPED_TRACE(origin);
        FloodedMap map;
        EXPECT_FALSE(map.Run(WorldWithOrigins(kRoom, {origin})));
    }
}

TEST(Flood, LocatorSendsPointsNearThePlaneToTheFront)
{
    MapStore map;
    _CBSPTree tree;
    tree.mapStore = &map;
    _CBSPSplitNode* root = new _CBSPSplitNode;
    root->planeIndex = FindOrAddPlane(map.planes, MakeVec4(1, 0, 0, -32));
    _CBSPLeafNode* front = new _CBSPLeafNode;
    _CBSPLeafNode* back = new _CBSPLeafNode;
    root->front.reset(front);
    root->back.reset(back);
    tree.root.reset(root);

    // The distance to the plane is x - 32: 31.9995 gives -0.0005 and still counts as front, 31.998
    // gives -0.002 and goes back. The tree's box is never set, so the far points at 1e6 are
    // decided by the plane alone.
    const struct {
        float x;
        _CBSPLeafNode* leaf;
    } cases[] = {
        {40.0f, front}, {32.0f, front}, {31.9995f, front}, {31.998f, back}, {-1e6f, back}, {1e6f, front},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocateLeaf(tree, MakeVec4(c.x, 5, 5, 1)), c.leaf) << "x = " << c.x;
}

TEST(Flood, NumbersDepthFirstInPortalOrderAcrossSeeds)
{
    // Four rooms, a seed in each; numbers must match a plain recursion.
    MapGenOptions options;
    options.roomsX = 2;
    options.roomsY = 2;
    options.pillars = true;
    FloodedMap map;
    ASSERT_TRUE(map.Run(GenerateRoomGridMap(options)));
    const std::vector<int32_t> numbers = map.LeafNumbers();
    const int32_t reached = map.portals.nextLeafNumber;
    // With just one leaf per room there would be no order inside a room to compare.
    ASSERT_GT(reached, 4);

    std::vector<_CBSPLeafNode*> leafs = CollectLeafs(map.parsed.tree);
    for (_CBSPLeafNode* leaf : leafs) {
        if (leaf->flags == LEAF_REACHED) {
            // Only reached leafs are cleared. Opaque ones keep their flag, or the reference flood
            // would run through the walls.
            leaf->flags = LEAF_NONE;
            leaf->leafNumber = -1;
        }
    }
    map.portals.nextLeafNumber = 0;
    const Array<MapEntity>& entities = map.parsed.map.entities;
    // Entity 0 is the world, so the seeds start at 1. Their order matters because numbering
    // continues from one seed to the next.
    for (int32_t e = 1; e < entities.count; ++e) {
        float xyz[3] = {0, 0, 0};
        ParseVector(*GetKeyValue(entities[e], "origin"), xyz);
        ReferenceFlood(map.portals, LocateLeaf(map.parsed.tree, MakeVec4(xyz[0], xyz[1], xyz[2], 1)));
    }
    EXPECT_EQ(map.portals.nextLeafNumber, reached);
    EXPECT_EQ(map.LeafNumbers(), numbers);
}

TEST(Flood, LongChainOfLeafsNeedsNoDeepStack)
{
    // 300,000 leafs in a row, each joined to the next by a portal: a
    // recursion per leaf would overflow the thread's stack.
    const int32_t n = 300000;
    // Sized once and never grown, because the portals hold pointers into this vector.
    std::vector<_CBSPLeafNode> leafs(n);
    CPortalBuilder builder;
    builder.portalSet.SetCount(n - 1);
    for (int32_t i = 0; i + 1 < n; ++i) {
        builder.portalSet[i].nodes[0] = &leafs[i];
        builder.portalSet[i].nodes[1] = &leafs[i + 1];
        // Leaf i gets portal i - 1 in the previous round and portal i in this one: leaf 5 lists 4,
        // then 5.
        leafs[i].portals.Append(i);
        leafs[i + 1].portals.Append(i);
    }
    // Each leaf's first portal leads back to a reached leaf: skipped.
    FloodLeaf(builder, &leafs[0]);
    EXPECT_EQ(builder.nextLeafNumber, n);
    for (int32_t i = 0; i < n; i += 9973)
        EXPECT_EQ(leafs[i].leafNumber, i);
    EXPECT_EQ(leafs[n - 1].leafNumber, n - 1);
    EXPECT_EQ(leafs[n - 1].flags, LEAF_REACHED);
}

TEST(Flood, LeakReachesTheOutsideLeaf)
{
    FloodedMap map;
    // Floor and ceiling run on to x = 272 while the side walls end at 256, so the room is open on
    // that side.
    const std::string openRoom = BoxBrush(-16, -16, -80, 272, 272, -64) + BoxBrush(-16, -16, 64, 272, 272, 80) +
                                 BoxBrush(-16, -16, -64, 0, 272, 64) + BoxBrush(0, -16, -64, 256, 0, 64) +
                                 BoxBrush(0, 256, -64, 256, 272, 64);  // no +x wall
    ASSERT_TRUE(map.Run(WorldWithOrigins(openRoom, {"128 128 0"})));
    EXPECT_FALSE(IsMapClosed(map.portals));
    EXPECT_EQ(map.portals.outsideLeaf.flags, LEAF_REACHED);
    EXPECT_GE(map.portals.outsideLeaf.leafNumber, 0);
    EXPECT_LT(map.portals.outsideLeaf.leafNumber, map.portals.nextLeafNumber);
}

TEST(Flood, BoundsComeFromPortalsAndSkipSealedPockets)
{
    // A second sealed room without any entity: its empty leafs are neither
    // reached nor opaque.
    FloodedMap map;
    ASSERT_TRUE(map.Run(WorldWithOrigins(kRoom + SealedBox(512, 0, -64, 640, 128, 64), {"128 128 0"})));
    ComputeNodeBounds(map.parsed.tree, map.portals.portalSet);

    int pockets = 0, opaque = 0, reached = 0;
    for (const _CBSPLeafNode* leaf : CollectLeafs(map.parsed.tree)) {
        if (leaf->flags == 0) {
            ++pockets;
            EXPECT_EQ(leaf->leafNumber, -1);
            // An unflagged leaf keeps an inverted box, mins at 8192 and maxs at -8192. It drops
            // out of a union by itself: min(8192, -16) is still -16.
            EXPECT_EQ(leaf->mins.x, 8192.0f);
            EXPECT_EQ(leaf->mins.z, 8192.0f);
            EXPECT_EQ(leaf->maxs.y, -8192.0f);
            continue;
        }
        (leaf->flags & LEAF_OPAQUE ? opaque : reached) += 1;
        EXPECT_LE(leaf->mins.x, leaf->maxs.x);
        EXPECT_LE(leaf->mins.y, leaf->maxs.y);
        EXPECT_LE(leaf->mins.z, leaf->maxs.z);
        // Opaque leafs are left out here, as they also lie in the walls and around the second
        // room.
        if (leaf->flags == LEAF_REACHED) {
            // Reached leafs lie in the first room.
            EXPECT_GE(leaf->mins.x, -0.01f);
            EXPECT_LE(leaf->maxs.x, 256.01f);
        }
    }
    EXPECT_GT(pockets, 0);
    EXPECT_GT(opaque, 0);
    EXPECT_GT(reached, 0);
    // The root's box is the union of its children's, pockets adding nothing.
    const _CBSPNode* root = map.parsed.tree.root.get();
    EXPECT_GE(root->mins.x, -16.01f);
    // The second room ends at 640 and its wall is 16 thick, which gives 656.
    EXPECT_LE(root->maxs.x, 656.01f);
}

TEST(Flood, SplitNodeBoundsAreTheUnionOfTheChildren)
{
    Context ctx;
    MapStore map;
    _CBSPTree tree;
    tree.mapStore = &map;
    tree.mins = MakeVec4(0, 0, 0, 1);
    tree.maxs = MakeVec4(64, 64, 64, 1);
    _CBSPSplitNode* root = new _CBSPSplitNode;
    root->planeIndex = FindOrAddPlane(map.planes, MakeVec4(1, 0, 0, -16));
    _CBSPLeafNode* front = new _CBSPLeafNode;
    _CBSPLeafNode* back = new _CBSPLeafNode;
    root->front.reset(front);
    root->back.reset(back);
    tree.root.reset(root);
    CPortalBuilder builder;
    {
        LogCapture quiet(ctx.log);
        // The leaf boxes are taken from portal windings, so the portals must exist before
        // ComputeNodeBounds runs.
        BuildPortals(ctx, builder, tree);
    }

    // The back leaf is left unreached: the root takes the front's box.
    front->flags = LEAF_REACHED;
    ComputeNodeBounds(tree, builder.portalSet);
    EXPECT_NEAR(front->mins.x, 16.0f, 0.01f);
    EXPECT_NEAR(front->maxs.x, 64.0f, 0.01f);
    EXPECT_NEAR(front->maxs.z, 64.0f, 0.01f);
    EXPECT_EQ(back->mins.x, 8192.0f);
    // Exact equality is right: the minimum of the front's 16 and the back's 8192 is the front's
    // own value.
    EXPECT_EQ(root->mins.x, front->mins.x);
    EXPECT_EQ(root->maxs.y, front->maxs.y);
    EXPECT_EQ(root->mins.w, 1.0f);

    // Opaque leafs count towards the bounds as reached ones do. The second call brings in the
    // back's 0 to 16, so the root's minimum drops from 16 to 0.
    back->flags = LEAF_OPAQUE;
    ComputeNodeBounds(tree, builder.portalSet);
    EXPECT_NEAR(back->maxs.x, 16.0f, 0.01f);
    EXPECT_EQ(root->mins.x, 0.0f);
}
