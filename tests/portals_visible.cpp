// Opaque leafs and visible faces on hand-made trees over parsed brushes:
// the tree is cut where the test wants it, not where the builder would.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/context.h"
#include "orvalt/bsp/brushfaces.h"
#include "orvalt/portals/visiblefaces.h"
#include "tests/portals_maps.h"

namespace {

// World brushes collected into a tree whose nodes the test makes itself.
struct HandTree {
    ParsedMap parsed;
    CBSPBuilder builder;

    bool Load(const std::string& brushes)
    {
        LogCapture quiet(parsed.ctx.log);
        if (!parsed.Parse(WorldWithOrigins(brushes, {})))
            return false;
        builder.tree = &parsed.tree;
        return CollectWorldBrushes(parsed.ctx, *builder.tree, builder.faces);
    }
    int32_t Plane(float a, float b, float c, float d) { return FindOrAddPlane(parsed.map.planes, MakeVec4(a, b, c, d)); }
    _CBSPSplitNode* Split(int32_t planeIndex, _CBSPNode* front, _CBSPNode* back)
    {
        _CBSPSplitNode* node = new _CBSPSplitNode;
        node->planeIndex = planeIndex;
        node->front.reset(front);
        node->back.reset(back);
        return node;
    }
    Face* FaceOnPlane(int32_t planeIndex)
    {
        for (Face* face : parsed.tree.faces)
            if (face->side->planeIndex == planeIndex)
                return face;
        return nullptr;
    }
};

_CBSPLeafNode* Leaf(LeafFlags flags)
{
    _CBSPLeafNode* leaf = new _CBSPLeafNode;
    leaf->flags = flags;
    return leaf;
}

std::vector<FaceList*> Brushes(const _CBSPLeafNode* leaf) { return {leaf->brushes.begin(), leaf->brushes.end()}; }

}  // namespace

TEST(OpaqueLeafs, BrushesFillTheLeafsOnTheirSide)
{
    Context ctx;
    // Brushes a and b lie behind x = 0, c straddles it, d touches it from
    // behind, e from the front.
    HandTree t;
    ASSERT_TRUE(t.Load(BoxBrush(-2, 0, 0, -1, 1, 1) + BoxBrush(-3, 0, 0, -1, 1, 1) + BoxBrush(-1, 0, 0, 1, 1, 1) +
                       BoxBrush(-1, 0, 0, 0, 1, 1) + BoxBrush(0, 0, 0, 1, 1, 1)));
    _CBSPLeafNode* front = Leaf(LEAF_NONE);
    _CBSPLeafNode* back = Leaf(LEAF_NONE);
    t.parsed.tree.root.reset(t.Split(t.Plane(1, 0, 0, 0), front, back));

    LogCapture log(ctx.log);
    MarkOpaqueLeafs(ctx, t.parsed.tree);
    // Each leaf counts once however many brushes fill it.
    EXPECT_EQ(log.text, "   2 leafs marked opaque.\n");
    const Array<std::unique_ptr<FaceList>>& b = t.parsed.tree.brushes;
    EXPECT_EQ(Brushes(back), (std::vector<FaceList*>{b[0].get(), b[1].get(), b[2].get(), b[3].get()}));
    EXPECT_EQ(Brushes(front), (std::vector<FaceList*>{b[2].get(), b[4].get()}));
    EXPECT_EQ(front->flags, LEAF_OPAQUE);
    EXPECT_EQ(back->flags, LEAF_OPAQUE);
}

TEST(OpaqueLeafs, BrushWithoutPointsGoesToTheFrontEverywhere)
{
    Context ctx;
    HandTree t;
    ASSERT_TRUE(t.Load(BoxBrush(-2, 0, 0, -1, 1, 1)));
    for (std::unique_ptr<Face>& face : *t.parsed.tree.brushes[0])
        ClearWinding(face->winding);
    _CBSPLeafNode* frontFront = Leaf(LEAF_NONE);
    _CBSPSplitNode* inner = t.Split(t.Plane(0, 1, 0, -5), frontFront, Leaf(LEAF_NONE));
    _CBSPLeafNode* back = Leaf(LEAF_NONE);
    t.parsed.tree.root.reset(t.Split(t.Plane(1, 0, 0, 0), inner, back));

    LogCapture log(ctx.log);
    MarkOpaqueLeafs(ctx, t.parsed.tree);
    EXPECT_EQ(log.text, "   1 leafs marked opaque.\n");
    EXPECT_EQ(frontFront->flags, LEAF_OPAQUE);
    EXPECT_EQ(back->flags, 0);
}

// Cut down to a box inside the brush, the brush's pieces there are only its
// face on x = 0; a split on that plane, facing either way, must still send
// the brush to its inside and leave the space beyond the face open.
TEST(OpaqueLeafs, BrushLeftAsOneFaceOnThePlaneGoesToItsInside)
{
    for (const float facing : {1.0f, -1.0f}) {
        SCOPED_TRACE(facing);
        Context ctx;
        HandTree t;
        ASSERT_TRUE(t.Load(BoxBrush(-2, 0, 0, 0, 4, 4)));
        _CBSPLeafNode* inside = Leaf(LEAF_NONE);
        _CBSPLeafNode* beyond = Leaf(LEAF_NONE);
        _CBSPNode* face = facing > 0 ? t.Split(t.Plane(1, 0, 0, 0), beyond, inside)
                                     : t.Split(t.Plane(-1, 0, 0, 0), inside, beyond);
        // x > -1, 1 < y < 3, 1 < z < 3: of the brush's faces only x = 0 reaches in.
        _CBSPNode* box = t.Split(t.Plane(0, 0, -1, 3), face, Leaf(LEAF_NONE));
        box = t.Split(t.Plane(0, 0, 1, -1), box, Leaf(LEAF_NONE));
        box = t.Split(t.Plane(0, -1, 0, 3), box, Leaf(LEAF_NONE));
        box = t.Split(t.Plane(0, 1, 0, -1), box, Leaf(LEAF_NONE));
        t.parsed.tree.root.reset(t.Split(t.Plane(1, 0, 0, 1), box, Leaf(LEAF_NONE)));

        LogCapture log(ctx.log);
        MarkOpaqueLeafs(ctx, t.parsed.tree);
        EXPECT_EQ(inside->flags, LEAF_OPAQUE);
        EXPECT_EQ(Brushes(inside), std::vector<FaceList*>{t.parsed.tree.brushes[0].get()});
        EXPECT_EQ(beyond->flags, 0);
        EXPECT_TRUE(Brushes(beyond).empty());
    }
}

TEST(VisibleFaces, WindingsBecomeTheHullOfTheReachedPieces)
{
    Context ctx;
    // A 20 x 20 slab cut at x = 0 and, in front, at x = 5. Only the leafs
    // x < 0 and x > 5 are reached: the slab's top face becomes the hull of
    // its two reached pieces, which covers the unreached strip too.
    HandTree t;
    ASSERT_TRUE(t.Load(BoxBrush(-10, -10, -2, 10, 10, 0, "base/floor")));
    _CBSPLeafNode* far = Leaf(LEAF_REACHED);
    _CBSPLeafNode* strip = Leaf(LEAF_OPAQUE);
    _CBSPLeafNode* back = Leaf(LEAF_REACHED);
    t.parsed.tree.root.reset(t.Split(t.Plane(1, 0, 0, 0), t.Split(t.Plane(1, 0, 0, -5), far, strip), back));
    Face* top = t.FaceOnPlane(t.Plane(0, 0, -1, 0));
    Face* minusX = t.FaceOnPlane(t.Plane(1, 0, 0, 10));
    ASSERT_TRUE(top && minusX);

    LogCapture log(ctx.log);
    EXPECT_TRUE(MarkVisibleFaces(ctx, t.parsed.tree, true));
    EXPECT_EQ(log.text, "   6 faces visible.\n");
    EXPECT_NEAR(WindingArea(top->winding), 400.0f, 0.01f);
    EXPECT_EQ(top->winding.count, 4);
    EXPECT_EQ(strip->faces.count, 0);
    // The -x face lies wholly in the back leaf; the top face in both
    // reached leafs, once each.
    EXPECT_EQ(std::count(back->faces.begin(), back->faces.end(), minusX), 1);
    EXPECT_EQ(std::count(far->faces.begin(), far->faces.end(), minusX), 0);
    EXPECT_EQ(std::count(far->faces.begin(), far->faces.end(), top), 1);
    EXPECT_EQ(std::count(back->faces.begin(), back->faces.end(), top), 1);
}

TEST(VisibleFaces, FacesOnlyInUnreachedLeafsVanish)
{
    Context ctx;
    HandTree t;
    ASSERT_TRUE(t.Load(BoxBrush(-10, -10, -2, 10, 10, 0, "base/floor")));
    _CBSPLeafNode* front = Leaf(LEAF_REACHED);
    _CBSPLeafNode* back = Leaf(LEAF_NONE);
    t.parsed.tree.root.reset(t.Split(t.Plane(1, 0, 0, 0), front, back));
    Face* top = t.FaceOnPlane(t.Plane(0, 0, -1, 0));
    Face* minusX = t.FaceOnPlane(t.Plane(1, 0, 0, 10));

    LogCapture log(ctx.log);
    EXPECT_TRUE(MarkVisibleFaces(ctx, t.parsed.tree, true));
    EXPECT_EQ(log.text, "   5 faces visible.\n");
    EXPECT_EQ(minusX->winding.count, 0);
    EXPECT_NEAR(WindingArea(top->winding), 200.0f, 0.01f);
    for (const Vec4& p : top->winding)
        EXPECT_GE(p.x, -0.001f);

    // Without rebuilding, windings stay as they are and the lists fill.
    front->faces.Release();
    back->flags = LEAF_NONE;
    front->flags = LEAF_NONE;
    log.text.clear();
    EXPECT_TRUE(MarkVisibleFaces(ctx, t.parsed.tree, false));
    EXPECT_EQ(log.text, "   5 faces visible.\n");
    EXPECT_EQ(front->faces.count, 0);
    EXPECT_NEAR(WindingArea(top->winding), 200.0f, 0.01f);

    // With no reached leaf every face is emptied: nothing visible.
    log.text.clear();
    EXPECT_FALSE(MarkVisibleFaces(ctx, t.parsed.tree, true));
    EXPECT_EQ(log.text, "   0 faces visible.\n");
}

TEST(VisibleFaces, FaceGoesDownBothSidesOfItsOwnPlane)
{
    Context ctx;
    // The top face's points have drifted 0.01 behind its own plane, as
    // split pieces do far from the origin; at a node on that plane it still
    // goes down both sides whole.
    HandTree t;
    ASSERT_TRUE(t.Load(BoxBrush(-10, -10, -2, 10, 10, 0, "base/floor")));
    const int32_t own = t.Plane(0, 0, -1, 0);
    _CBSPLeafNode* front = Leaf(LEAF_REACHED);
    _CBSPLeafNode* back = Leaf(LEAF_REACHED);
    t.parsed.tree.root.reset(t.Split(own, front, back));
    Face* top = t.FaceOnPlane(own);
    for (Vec4& p : top->winding)
        p.z = 0.01f;

    LogCapture log(ctx.log);
    MarkVisibleFaces(ctx, t.parsed.tree, true);
    EXPECT_EQ(std::count(front->faces.begin(), front->faces.end(), top), 1);
    EXPECT_EQ(std::count(back->faces.begin(), back->faces.end(), top), 1);
    EXPECT_EQ(top->winding.count, 4);
    EXPECT_NEAR(WindingArea(top->winding), 400.0f, 0.01f);
}

// Far from the origin a face's corners round to a hair off its plane; a
// split on that plane must still send the whole brush to its inside, not
// that face through to the space beyond it, which would be marked opaque
// though no brush fills it.
TEST(OpaqueLeafs, FaceRoundedOffItsPlaneStaysWithItsBrush)
{
    for (const float off : {0.0015f, -0.0015f}) {
        SCOPED_TRACE(off);
        Context ctx;
        HandTree t;
        ASSERT_TRUE(t.Load(BoxBrush(-2, 0, 0, 0, 4, 4)));
        const int32_t split = t.Plane(1, 0, 0, 0);
        // The brush's face on x = 0, one corner moved off the plane.
        Face* onPlane = nullptr;
        for (Face* face : t.parsed.tree.faces) {
            const Plane& own = t.parsed.map.planes.planes.items[face->side->planeIndex];
            if (own.x < -0.99f && std::fabs(own.w) < 0.01f)
                onPlane = face;
        }
        ASSERT_NE(onPlane, nullptr);
        ASSERT_GT(onPlane->winding.count, 0);
        onPlane->winding.items[0].x += off;
        _CBSPLeafNode* beyond = Leaf(LEAF_NONE);
        _CBSPLeafNode* inside = Leaf(LEAF_NONE);
        t.parsed.tree.root.reset(t.Split(split, beyond, inside));

        LogCapture log(ctx.log);
        MarkOpaqueLeafs(ctx, t.parsed.tree);
        EXPECT_EQ(inside->flags, LEAF_OPAQUE);
        EXPECT_EQ(beyond->flags, 0);
        EXPECT_TRUE(Brushes(beyond).empty());
    }
}
