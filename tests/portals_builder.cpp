// The portal builder on hand-made trees: one split node under a box, so
// every portal and every index can be predicted.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "orvalt/portals/portalbuilder.h"
#include "tests/support/logcapture.h"

namespace {

// A tree of one split node with two leaf children inside the given box.
struct OneSplitTree {
    MapStore map;
    _CBSPTree tree;
    _CBSPSplitNode* root = nullptr;
    _CBSPLeafNode* front = nullptr;
    _CBSPLeafNode* back = nullptr;

    OneSplitTree(const Vec4& mins, const Vec4& maxs, const Plane& split)
    {
        tree.mapStore = &map;
        tree.mins = mins;
        tree.maxs = maxs;
        root = new _CBSPSplitNode;
        root->planeIndex = FindOrAddPlane(map.planes, split);
        root->front.reset(front = new _CBSPLeafNode);
        root->back.reset(back = new _CBSPLeafNode);
        tree.root.reset(root);
    }
};

int Occurrences(const Array<int32_t>& list, int32_t value)
{
    return static_cast<int>(std::count(list.begin(), list.end(), value));
}

std::vector<int32_t> Sorted(const Array<int32_t>& list)
{
    std::vector<int32_t> v(list.begin(), list.end());
    std::sort(v.begin(), v.end());
    return v;
}

// Every live portal stands exactly once in the list of each of its nodes,
// which are leafs; no split node keeps a list.
void ExpectListsConsistent(const CPortalBuilder& builder, const std::vector<_CBSPNode*>& nodes)
{
    for (int32_t i = 0; i < builder.portalSet.count; ++i) {
        const Portal& portal = builder.portalSet[i];
        if (portal.discarded) {
            for (const _CBSPNode* node : nodes)
                EXPECT_EQ(Occurrences(node->portals, i), 0) << "discarded portal " << i;
            continue;
        }
        ASSERT_NE(portal.nodes[0], portal.nodes[1]);
        for (const _CBSPNode* node : portal.nodes) {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->Kind(), NODE_LEAF);
            EXPECT_EQ(Occurrences(node->portals, i), 1) << "portal " << i;
        }
    }
}

bool AllPointsOnPlane(const Winding& winding, const Plane& plane)
{
    for (const Vec4& p : winding)
        if (std::fabs(Dot4(plane, p)) > 0.01f)
            return false;
    return winding.count > 0;
}

}  // namespace

TEST(PortalBuilder, RootWithTwoLeafsGetsBoxSplitAndPieces)
{
    Context ctx;
    // x = 32 cuts the 64-unit box: the four box portals it crosses are cut
    // in two, the -x and +x ones lie wholly on one side.
    OneSplitTree t(MakeVec4(0, 0, 0, 1), MakeVec4(64, 64, 64, 1), MakeVec4(1, 0, 0, -32));
    CPortalBuilder builder;
    LogCapture log(ctx.log);
    BuildPortals(ctx, builder, t.tree);

    EXPECT_EQ(log.text, "  11 portals created.\n");
    ASSERT_EQ(builder.portalSet.count, 11);
    EXPECT_EQ(t.root->portals.count, 0);

    // Split portal first (index 6), then the front pieces of box portals
    // 0 to 3 under 7 to 10; the back pieces keep 0 to 3; portal 4 stays
    // behind under its own index and portal 5 moves to the front under its
    // own index, consuming none.
    EXPECT_EQ(Sorted(t.front->portals), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Sorted(t.back->portals), (std::vector<int32_t>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(Sorted(builder.outsideLeaf.portals), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10}));
    ExpectListsConsistent(builder, {t.root, t.front, t.back, &builder.outsideLeaf});

    const Portal& split = builder.portalSet[6];
    EXPECT_EQ(split.nodes[0], t.front);
    EXPECT_EQ(split.nodes[1], t.back);
    EXPECT_EQ(split.planeIndex, t.root->planeIndex);
    EXPECT_EQ(split.winding.count, 4);
    EXPECT_TRUE(AllPointsOnPlane(split.winding, MakeVec4(1, 0, 0, -32)));
    EXPECT_NEAR(WindingArea(split.winding), 64.0f * 64.0f, 0.5f);

    // Box portal 0 (the floor) split at x = 32: both halves 32 x 64, same
    // plane, the front half with the front leaf.
    for (int32_t i = 0; i < 4; ++i) {
        const Portal& backHalf = builder.portalSet[i];
        const Portal& frontHalf = builder.portalSet[7 + i];
        EXPECT_EQ(backHalf.nodes[0], t.back);
        EXPECT_EQ(frontHalf.nodes[0], t.front);
        EXPECT_EQ(backHalf.nodes[1], &builder.outsideLeaf);
        EXPECT_EQ(frontHalf.nodes[1], &builder.outsideLeaf);
        EXPECT_EQ(backHalf.planeIndex, frontHalf.planeIndex);
        EXPECT_FLOAT_EQ(WindingArea(backHalf.winding), 32.0f * 64.0f);
        EXPECT_FLOAT_EQ(WindingArea(frontHalf.winding), 32.0f * 64.0f);
        for (const Vec4& p : backHalf.winding)
            EXPECT_LE(p.x, 32.0f);
        for (const Vec4& p : frontHalf.winding)
            EXPECT_GE(p.x, 32.0f);
    }
    // The whole -x and +x portals keep their corner order.
    const Portal& minusX = builder.portalSet[4];
    ASSERT_EQ(minusX.winding.count, 4);
    EXPECT_EQ(minusX.nodes[0], t.back);
    EXPECT_EQ(minusX.winding[1].y, 64.0f);  // P0, P3, P7, P4
    EXPECT_EQ(minusX.winding[2].z, 64.0f);
    EXPECT_EQ(builder.portalSet[5].nodes[0], t.front);
}

TEST(PortalBuilder, BoxPortalOnTheSplitPlaneContinuesIntoBothChildren)
{
    Context ctx;
    // The root plane z = 0 is the plane of box portal 0: both pieces are the
    // whole polygon, the back one keeps index 0, the front one is new.
    OneSplitTree t(MakeVec4(0, 0, 0, 1), MakeVec4(64, 64, 64, 1), MakeVec4(0, 0, 1, 0));
    CPortalBuilder builder;
    LogCapture log(ctx.log);
    BuildPortals(ctx, builder, t.tree);

    // Portal 1 (z = 64) lies in front and keeps its index, portals 2 to 5
    // touch z = 0 only with an edge and so lie in front too.
    ASSERT_EQ(builder.portalSet.count, 8);
    const Portal& kept = builder.portalSet[0];
    const Portal& copy = builder.portalSet[7];
    EXPECT_EQ(kept.nodes[0], t.back);
    EXPECT_EQ(copy.nodes[0], t.front);
    EXPECT_EQ(copy.nodes[1], &builder.outsideLeaf);
    ASSERT_EQ(copy.winding.count, kept.winding.count);
    for (int32_t i = 0; i < kept.winding.count; ++i) {
        EXPECT_EQ(copy.winding[i].x, kept.winding[i].x);
        EXPECT_EQ(copy.winding[i].y, kept.winding[i].y);
        EXPECT_EQ(copy.winding[i].z, kept.winding[i].z);
    }
    EXPECT_EQ(Occurrences(t.back->portals, 0), 1);
    EXPECT_EQ(Occurrences(t.front->portals, 7), 1);
    EXPECT_EQ(Occurrences(t.front->portals, 0), 0);
    ExpectListsConsistent(builder, {t.root, t.front, t.back, &builder.outsideLeaf});
}

TEST(PortalBuilder, PortalCutIntoTwoTinyPiecesIsDiscarded)
{
    Context ctx;
    // The floor and ceiling portals are 0.1 x 0.15 = 0.015; the split at
    // x = 0.05 leaves two halves of 0.0075 each, both below 0.01.
    OneSplitTree t(MakeVec4(0, 0, 0, 1), MakeVec4(0.1f, 0.15f, 64, 1), MakeVec4(1, 0, 0, -0.05f));
    CPortalBuilder builder;
    LogCapture log(ctx.log);
    BuildPortals(ctx, builder, t.tree);

    EXPECT_TRUE(builder.portalSet[0].discarded);
    EXPECT_TRUE(builder.portalSet[1].discarded);
    // 6 box + 1 split + front pieces of portals 2 and 3, less the two
    // discarded ones.
    EXPECT_EQ(CountLivePortals(builder), 7);
    EXPECT_EQ(log.text, "   7 portals created.\n");
    for (const _CBSPNode* node : {static_cast<_CBSPNode*>(t.front), static_cast<_CBSPNode*>(t.back),
                                  static_cast<_CBSPNode*>(&builder.outsideLeaf)}) {
        EXPECT_EQ(Occurrences(node->portals, 0), 0);
        EXPECT_EQ(Occurrences(node->portals, 1), 0);
    }
    ExpectListsConsistent(builder, {t.root, t.front, t.back, &builder.outsideLeaf});
    for (const Portal& portal : builder.portalSet) {
        if (portal.discarded)
            continue;
        EXPECT_GE(WindingArea(portal.winding), MIN_PORTAL_AREA);
    }
}

TEST(PortalBuilder, RebuildMakesTheOutsideOpaqueAndStartsAgain)
{
    Context ctx;
    OneSplitTree t(MakeVec4(0, 0, 0, 1), MakeVec4(64, 64, 64, 1), MakeVec4(1, 0, 0, -32));
    CPortalBuilder builder;
    LogCapture log(ctx.log);
    BuildPortals(ctx, builder, t.tree);

    // A new root in the same tree object, split the other way; the old
    // nodes go when it takes their place.
    _CBSPSplitNode* root = new _CBSPSplitNode;
    root->planeIndex = FindOrAddPlane(t.map.planes, MakeVec4(0, 1, 0, -16));
    root->front.reset(new _CBSPLeafNode);
    root->back.reset(new _CBSPLeafNode);
    t.tree.root.reset(root);
    RebuildPortals(ctx, builder);

    EXPECT_EQ(log.text, "  11 portals created.\n  11 portals created.\n");
    EXPECT_EQ(builder.outsideLeaf.flags, LEAF_OPAQUE);
    EXPECT_EQ(builder.outsideLeaf.portals.count, 10);
    EXPECT_EQ(builder.portalSet[0].nodes[0], root->back.get());  // the floor's y < 16 part
    ExpectListsConsistent(builder, {root, root->front.get(), root->back.get(), &builder.outsideLeaf});
}

TEST(PortalBuilder, SplitPortalOutsideItsCellStaysWithZeroPoints)
{
    Context ctx;
    // The root plane x = 100 lies beyond the box: its square is clipped
    // away by the +x box portal, yet both children list it.
    OneSplitTree t(MakeVec4(0, 0, 0, 1), MakeVec4(64, 64, 64, 1), MakeVec4(1, 0, 0, -100));
    CPortalBuilder builder;
    LogCapture log(ctx.log);
    BuildPortals(ctx, builder, t.tree);

    const Portal& split = builder.portalSet[6];
    EXPECT_EQ(split.winding.count, 0);
    EXPECT_EQ(Occurrences(t.front->portals, 6), 1);
    EXPECT_EQ(Occurrences(t.back->portals, 6), 1);
    // All six box portals lie behind x = 100 and keep their indices.
    EXPECT_EQ(builder.portalSet.count, 7);
    EXPECT_EQ(Sorted(t.back->portals), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}
