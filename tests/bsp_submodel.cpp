/*
 * Checks how CompileSubmodel turns one entity's brushes into a single leaf. Each test fills a
 * fresh map, attaches the log capture once the setup is done, then compiles against the plane
 * table that the brush sides index into. The leaf is reached through the returned Submodel, which
 * has to stay in scope while it is inspected.
 */
#include <gtest/gtest.h>

#include "bsp_fixture.h"
#include "common/context.h"
#include "orvalt/bsp/submodel.h"
#include "tests/support/logcapture.h"

namespace {

// Slack for bounds that come from face corners; w and the 8192 start value are compared exactly.
constexpr float kCornerTolerance = 0.002f;

TEST(BspSubmodel, EntityWithoutBrushesGivesNothingAndLogsNothing)
{
    Context ctx;
    TestMap map;
    MapEntity& entity = map.AddEntity();
    LogCapture log(ctx.log);
    EXPECT_EQ(CompileSubmodel(ctx, entity, map.store.planes).leaf, nullptr);
    EXPECT_EQ(log.text, "");
}

TEST(BspSubmodel, OneBoxGivesOneListOfSixFacesAndItsBounds)
{
    Context ctx;
    TestMap map;
    MapEntity& entity = map.AddEntity();
    MapBrush& brush = AddBox(map.store, entity, P(0, 0, 0), P(64, 32, 16));
    LogCapture log(ctx.log);
    const Submodel model = CompileSubmodel(ctx, entity, map.store.planes);
    const _CBSPLeafNode* leaf = model.leaf.get();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(log.text, "") << "the caller names the model in its line";
    EXPECT_EQ(leaf->flags, 0);
    ASSERT_EQ(leaf->brushes.count, 1);
    ASSERT_EQ(leaf->brushes[0]->count, 6);
    ASSERT_EQ(leaf->faces.count, 6);
    for (int i = 0; i < 6; ++i) {
        // Compares addresses: the flat list must hold the brush's own face objects in side order,
        // not copies.
        EXPECT_EQ(leaf->faces[i], (*leaf->brushes[0])[i].get());
        EXPECT_EQ(leaf->faces[i]->side, &brush.sides[i]);
        EXPECT_EQ(leaf->faces[i]->winding.count, 4);
    }
    const float mins[3] = {0, 0, 0}, maxs[3] = {64, 32, 16};
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(leaf->mins[axis], mins[axis], kCornerTolerance);
        EXPECT_NEAR(leaf->maxs[axis], maxs[axis], kCornerTolerance);
    }
    EXPECT_EQ(leaf->mins.w, 1.0f);
    EXPECT_EQ(leaf->maxs.w, 1.0f);
    EXPECT_EQ(leaf->faceIndices.count, 0);
    EXPECT_EQ(leaf->portals.count, 0);
}

TEST(BspSubmodel, BoundsStartAtTheLimitsAndEmptyFacesCount)
{
    Context ctx;
    TestMap map;
    MapEntity& entity = map.AddEntity();
    AddBox(map.store, entity, P(9000, 0, 0), P(9100, 64, 64));
    MapBrush& second = AddBox(map.store, entity, P(9000, 100, 0), P(9050, 164, 64));
    BrushSide redundant;  // x >= 0 never touches the brush
    // A side stores only an index, so its plane must go into the same table that is compiled
    // below.
    redundant.planeIndex = FindOrAddPlane(map.store.planes, MakeVec4(1, 0, 0, 0));
    redundant.textureIndex = 0;
    second.sides.Append(redundant);

    LogCapture log(ctx.log);
    const Submodel model = CompileSubmodel(ctx, entity, map.store.planes);
    const _CBSPLeafNode* leaf = model.leaf.get();
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(log.text, "");
    ASSERT_EQ(leaf->brushes.count, 2);
    // Six faces from the first box and seven from the second, 6 + 7 = 13; the redundant side,
    // appended last, lands at index 12.
    EXPECT_EQ(leaf->faces.count, 13);
    EXPECT_EQ(leaf->faces[12]->winding.count, 0);
    EXPECT_EQ(leaf->faces[6], (*leaf->brushes[1])[0].get());
    // Only the x faces reach this far out of the base square, and all lie
    // beyond 8192: the start value stays the minimum.
    EXPECT_EQ(leaf->mins.x, 8192.0f);
    // 9100 comes from the first box and 164 from the second, so the maximum must span both
    // brushes.
    EXPECT_NEAR(leaf->maxs.x, 9100.0f, kCornerTolerance);
    EXPECT_NEAR(leaf->maxs.y, 164.0f, kCornerTolerance);
}

}  // namespace
