/*
 * Grows the BSP tree by choosing, node by node, the plane of one of the node's own faces and
 * dealing the other faces to two children. Faces live in one builder array and nodes hold indices
 * into it; a crossing face is cut in two, which lengthens the array. GrowTree makes the root, then
 * walks the tree, and each visit to a split node partitions it. Split counts can pass from parent
 * to child through the builder's carried stack, which saves counting them afresh.
 * RebuildOptimizedTree needs a BuildTree that succeeded on the same builder, and runs the same
 * growth on the faces its extractor collects.
 */
#include "orvalt/bsp/bspbuilder.h"

#include <cassert>
#include <memory>
#include <unordered_map>
#include <utility>

#include "common/log.h"
#include "orvalt/bsp/brushfaces.h"

// Crossing faces lower the score, by at most half when all n cross. With 6 in front, 3 behind, 2
// crossing and n = 12, the balance is 3 / 6 = 0.5 and the score 0.5 / (2 / 12 + 1), about 0.43,
// before any bonus.
float SplitScore(int32_t front, int32_t back, int32_t cross, int32_t n, bool preferred)
{
    assert(n > 0);
    const float inv = 1.0f / static_cast<float>(n);
    float balance = 0.0f;
    if (back < front)
        balance = static_cast<float>(back) / static_cast<float>(front);
    else if (front < back)
        balance = static_cast<float>(front) / static_cast<float>(back);
    float score = balance / (static_cast<float>(cross) * inv + 1.0f);
    if (preferred)
        score += PREFERRED_SPLIT_BONUS;
    return score;
}

PlaneSide ClassifyFaceForSplit(const Face& face, int32_t planeIndex, const Plane& plane)
{
    assert(face.side);
    // The index decides before the geometry does, so a face is on its own plane whatever rounding
    // did to its winding. PartitionNode relies on this to use up at least the chosen face.
    if (face.side->planeIndex == planeIndex)
        return SIDE_ON;
    return ClassifyWinding(face.winding, plane);
}

namespace {

bool IsPreferredSplit(const CBSPBuilder& builder, const Face& face)
{
    const TextureTable& textures = builder.tree->mapStore->textures;
    const int32_t index = face.side->textureIndex;
    if (index < 0 || index >= textures.textures.count)
        return false;
    return (textures.textures.items[index].surfaceFlags & PREFERRED_SPLIT_FLAG) != 0;
}

void ReleaseScratch(CBSPBuilder& builder)
{
    ReleaseSplitCounter(builder.counter);
    builder.nodeSides.Release();
    builder.carried.Release();
    builder.carrySlot.Release();
    builder.lostFaces.Release();
    builder.gainedFaces.Release();
}

// Hands the node's carried counts to the counter, if it has some.
bool TakeCarriedCounts(CBSPBuilder& builder, const _CBSPSplitNode& node, int32_t planeCount)
{
    // Only the top of the stack is looked at. A node that was given no counts finds another node's
    // entry there, or none, and is counted in full.
    if (builder.carried.count == 0 || builder.carried.Last().node != &node)
        return false;
    CarriedSplitCounts& top = builder.carried.Last();
    PrepareCarriedSplitCounts(builder.counter, planeCount);
    for (const PlaneSplitCounts& entry : top.entries)
        SetSplitCounts(builder.counter, entry.planeIndex, entry.counts);
    // Lowering the count runs no destructor, so the entries are released by hand.
    top.entries.Release();
    top.node = nullptr;
    --builder.carried.count;
    return true;
}

// Starts the counts of the child on side `side` of the node being split
// (faces on that side or crossing go there): the node's counts for each
// plane of the child's faces, less the sides of the faces the child does
// not keep as they are. Called while the crossing faces are still whole.
void StartCarry(CBSPBuilder& builder, const _CBSPSplitNode& node, PlaneSide side, CarriedSplitCounts& carry)
{
    const Array<int32_t>& list = node.faceIndices;
    const Array<Plane>& planes = builder.tree->mapStore->planes.planes;
    // Maps a plane index to its place in carry.entries, with -1 for a plane not yet entered.
    // Between calls every slot is -1.
    Array<int32_t>& slot = builder.carrySlot;
    if (slot.count < planes.count) {
        const int32_t old = slot.count;
        slot.SetCount(planes.count);
        for (int32_t p = old; p < planes.count; ++p)
            slot.items[p] = -1;
    }
    carry.entries.Release();
    builder.lostFaces.count = 0;
    for (int32_t pos = 0; pos < list.count; ++pos) {
        const int32_t f = list.items[pos];
        const PlaneSide faceSide = builder.nodeSides.items[pos];
        if (faceSide != side && faceSide != SIDE_CROSS) {
            builder.lostFaces.Append(f);
            continue;
        }
        // A crossing face is lost as a whole, yet its plane still gets an entry below, because a
        // piece of it goes to the child and may be chosen there.
        if (faceSide == SIDE_CROSS)
            builder.lostFaces.Append(f);
        const int32_t p = builder.faces.items[f].side->planeIndex;
        if (slot.items[p] >= 0)
            continue;
        slot.items[p] = carry.entries.count;
        PlaneSplitCounts entry;
        entry.planeIndex = p;
        // The counter knows this plane because ChooseSplitPlane has just counted the plane of
        // every face in the node; this must therefore run after it and before the counter is
        // prepared for another node.
        entry.counts = KnownSplitCounts(builder.counter, p);
        carry.entries.Append(entry);
    }
    // Resets just the slots that were used, so the cost follows the child's planes and not the
    // size of the whole plane table.
    for (const PlaneSplitCounts& entry : carry.entries)
        slot.items[entry.planeIndex] = -1;
    AdjustSplitCounts(carry.entries.items, carry.entries.count, builder.faces, builder.lostFaces.items,
                      builder.lostFaces.count, -1, planes);
}

// True when carrying a child's counts is worth it: it keeps `kept` faces
// as they are and gains `changed` pieces while `lost` go elsewhere.
bool WorthCarrying(int32_t kept, int32_t lost, int32_t changed)
{
    // An empty child becomes a leaf and has no use for counts. PartitionNode also depends on this
    // answer when it casts a carried child to a split node.
    if (kept + changed == 0)
        return false;
    // A changed face costs twice, once to take the whole off and once to add the piece. With 90
    // kept, 6 lost and 2 changed, the work is 6 + 2 * 2 = 10, and 10 * CARRY_RATIO must not exceed
    // 92. The sum is 64 bits wide so that the product cannot overflow an int32_t.
    const int64_t work = static_cast<int64_t>(lost) + 2 * static_cast<int64_t>(changed);
    return work * CARRY_RATIO <= static_cast<int64_t>(kept) + changed;
}

std::unique_ptr<_CBSPNode> NewChild(CBSPBuilder& builder, Array<int32_t>& list)
{
    // Each leaf is counted here as it is made, except the root leaf of an empty input, which
    // CreateRoot counts. A list that is not empty is moved into the child, so the caller's list is
    // given up.
    if (list.count == 0) {
        ++builder.leafCount;
        return std::make_unique<_CBSPLeafNode>();
    }
    auto split = std::make_unique<_CBSPSplitNode>();
    split->faceIndices = std::move(list);
    return split;
}

}  // namespace

void CreateRoot(CBSPBuilder& builder)
{
    _CBSPTree& tree = *builder.tree;
    assert(!tree.root);
    const int32_t n = builder.faces.count;

    // The bounds are taken from the whole faces before any is cut, and a second build starts them
    // over.
    ClearBounds(tree.mins, tree.maxs);
    for (int32_t f = 0; f < n; ++f) {
        const Winding& w = builder.faces.items[f].winding;
        for (int32_t i = 0; i < w.count; ++i) {
            tree.mins = Min(tree.mins, w.items[i]);
            tree.maxs = Max(tree.maxs, w.items[i]);
        }
    }

    if (n == 0) {
        // Nothing to split: no plane could be chosen. Both builds always
        // bring faces; this only keeps an empty input from breaking.
        tree.root = std::make_unique<_CBSPLeafNode>();
        ++builder.leafCount;
        return;
    }
    auto root = std::make_unique<_CBSPSplitNode>();
    root->faceIndices.ReserveExactly(n);
    for (int32_t f = 0; f < n; ++f)
        root->faceIndices.items[f] = f;
    root->faceIndices.count = n;
    tree.root = std::move(root);
}

int32_t ChooseSplitPlane(CBSPBuilder& builder, _CBSPSplitNode& node)
{
    const Array<int32_t>& list = node.faceIndices;
    const int32_t n = list.count;
    assert(n >= 1);
    const PlaneTable& planes = builder.tree->mapStore->planes;

    if (!TakeCarriedCounts(builder, node, planes.planes.count))
        PrepareSplitCounter(builder.counter, builder.faces, list, planes.planes.count);

    // The comparison is strict, so the earliest face wins a tie, and when no score is above zero
    // the first face in the list supplies the plane.
    float best = 0.0f;
    int32_t bestPos = 0;
    for (int32_t k = 0; k < n; ++k) {
        const Face& candidate = builder.faces.items[list.items[k]];
        const int32_t planeIndex = candidate.side->planeIndex;
        assert(planeIndex >= 0 && planeIndex < planes.planes.count);
        const SplitCounts& c =
            CountSplitSides(builder.counter, builder.faces, planeIndex, planes.planes.items[planeIndex]);
        const float score = SplitScore(c.front, c.back, c.cross, n, IsPreferredSplit(builder, candidate));
        if (score > best) {
            best = score;
            bestPos = k;
        }
    }
    return builder.faces.items[list.items[bestPos]].side->planeIndex;
}

void PartitionNode(CBSPBuilder& builder, _CBSPSplitNode& node)
{
    const int32_t planeIndex = ChooseSplitPlane(builder, node);
    node.planeIndex = planeIndex;
    const Plane plane = builder.tree->PlaneOf(planeIndex);

    const int32_t n = node.faceIndices.count;
    // Holds one side per position in the node's list, not per face index; the loops below must
    // read it with the same pos.
    builder.nodeSides.Grow(n);
    int32_t sideCount[4] = {0, 0, 0, 0};
    for (int32_t pos = 0; pos < n; ++pos) {
        const PlaneSide side = ClassifyFaceForSplit(builder.faces.items[node.faceIndices.items[pos]], planeIndex, plane);
        builder.nodeSides.items[pos] = side;
        ++sideCount[side];
    }
    // Crossing faces count on both sides. Of 10 faces with 5 in front, 2 behind, 2 crossing and 1
    // on the plane, the front list gets 7 entries and the back list 4.
    const int32_t crossCount = sideCount[SIDE_CROSS];
    const int32_t frontCount = sideCount[SIDE_FRONT] + crossCount;
    const int32_t backCount = sideCount[SIDE_BACK] + crossCount;

    // Faces that stay whole keep their side against every plane, so a
    // child that keeps nearly all of them takes its parent's counts.
    CarriedSplitCounts frontCarry, backCarry;
    // The middle argument is the faces that do not reach this child at all: those on the other
    // side and those on the plane.
    const bool carryFront = WorthCarrying(sideCount[SIDE_FRONT], n - sideCount[SIDE_FRONT] - crossCount, crossCount);
    const bool carryBack = WorthCarrying(sideCount[SIDE_BACK], n - sideCount[SIDE_BACK] - crossCount, crossCount);
    if (carryFront)
        StartCarry(builder, node, SIDE_FRONT, frontCarry);
    if (carryBack)
        StartCarry(builder, node, SIDE_BACK, backCarry);

    const int32_t firstPiece = builder.faces.count;
    Array<int32_t> frontList, backList;
    frontList.ReserveExactly(frontCount);
    backList.ReserveExactly(backCount);
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t f = node.faceIndices.items[pos];
        switch (builder.nodeSides.items[pos]) {
        case SIDE_FRONT:
            frontList.items[frontList.count++] = f;
            break;
        case SIDE_BACK:
            backList.items[backList.count++] = f;
            break;
        case SIDE_CROSS: {
            // Growing may move the array: take references afterwards.
            GrowFaceArray(builder.faces, builder.faces.count + 1);
            // The new index g takes the front piece, while f keeps its index and is cut down to
            // the back piece.
            const int32_t g = builder.faces.count++;
            Face& whole = builder.faces.items[f];
            Face& piece = builder.faces.items[g];
            // The piece keeps the side and with it the plane index. As faces of the chosen plane
            // are dropped here, neither child holds one, so no plane is chosen twice on a path
            // from the root and the growth must end.
            piece.side = whole.side;
            SplitWinding(whole.winding, plane, piece.winding);
            frontList.items[frontList.count++] = g;
            backList.items[backList.count++] = f;
            break;
        }
        default:  // on the plane: used up here
            break;
        }
    }
    // The pieces each child gains: the back ones kept the whole faces'
    // indices, the front ones were appended in order from `firstPiece`.
    const Array<Plane>& planes = builder.tree->mapStore->planes.planes;
    if (carryBack) {
        // The gained faces can be counted only now that their windings are cut, and this loop
        // still needs the node's own list, which is released further down.
        builder.gainedFaces.count = 0;
        for (int32_t pos = 0; pos < n; ++pos)
            if (builder.nodeSides.items[pos] == SIDE_CROSS)
                builder.gainedFaces.Append(node.faceIndices.items[pos]);
        AdjustSplitCounts(backCarry.entries.items, backCarry.entries.count, builder.faces, builder.gainedFaces.items,
                          builder.gainedFaces.count, 1, planes);
    }
    if (carryFront) {
        builder.gainedFaces.count = 0;
        for (int32_t i = 0; i < crossCount; ++i)
            builder.gainedFaces.Append(firstPiece + i);
        AdjustSplitCounts(frontCarry.entries.items, frontCarry.entries.count, builder.faces, builder.gainedFaces.items,
                          builder.gainedFaces.count, 1, planes);
    }
    node.faceIndices.Release();

    node.front = NewChild(builder, frontList);
    node.back = NewChild(builder, backList);
    // The back child's counts are pushed first so that the front child's lie on top, as a walk
    // that finishes the front subtree before the back one needs them.
    if (carryBack) {
        // The node's address is what TakeCarriedCounts compares; it stays the same because the
        // parent holds the child by unique_ptr.
        backCarry.node = static_cast<const _CBSPSplitNode*>(node.back.get());
        builder.carried.Append(std::move(backCarry));
    }
    if (carryFront) {
        frontCarry.node = static_cast<const _CBSPSplitNode*>(node.front.get());
        builder.carried.Append(std::move(frontCarry));
    }
}

// The children exist only once this returns, so the walk must read front and back after the visit.
void CBSPBuilder::VisitSplit(_CBSPSplitNode* node) { PartitionNode(*this, *node); }

// Both builds end the same way: grow the tree from the builder's faces,
// which are used up by it.
static void GrowTree(Context& ctx, CBSPBuilder& builder, _CBSPTree& tree)
{
    // The builder serves two builds, and without the reset the second would add its leafs to the
    // first's.
    builder.leafCount = 0;
    CreateRoot(builder);
    tree.Accept(builder);
    builder.faces.Release();
    ReleaseScratch(builder);
    ctx.log.Print(LOG_PROGRESS, "%*d leafs on tree.", ctx.countWidth, static_cast<int>(builder.leafCount));
}

bool BuildTree(Context& ctx, CBSPBuilder& builder, _CBSPTree& tree)
{
    // Set before anything can fail, and read again by RebuildOptimizedTree, which is given no tree
    // of its own.
    builder.tree = &tree;
    if (!CollectWorldBrushes(ctx, tree, builder.faces))
        return false;
    GrowTree(ctx, builder, tree);
    return true;
}

void RebuildOptimizedTree(Context& ctx, CBSPBuilder& builder)
{
    _CBSPTree& tree = *builder.tree;
    CBSPReachableExtractor extractor;
    tree.Accept(extractor);
    // CreateRoot asserts that there is no root. The collected pointers are still read below, so
    // the faces must not belong to the nodes freed here.
    tree.root.reset();  // everything below it went with the walk
    tree.faces.Release();

    // Each face once, at the place of its last occurrence.
    const Array<Face*>& collected = extractor.faces;
    // For collected faces A B A C B the last places are A 2, C 3 and B 4, which gives A C B. The
    // order comes from the second pass over the array, never from the map, so it does not vary
    // with pointer values.
    std::unordered_map<const Face*, int32_t> lastPosition;
    lastPosition.reserve(static_cast<size_t>(collected.count));
    for (int32_t i = 0; i < collected.count; ++i)
        lastPosition[collected.items[i]] = i;
    tree.faces.ReserveExactly(static_cast<int32_t>(lastPosition.size()));
    for (int32_t i = 0; i < collected.count; ++i)
        if (lastPosition[collected.items[i]] == i)
            tree.faces.items[tree.faces.count++] = collected.items[i];
    lastPosition.clear();
    extractor.faces.Release();

    ctx.log.Print(LOG_PROGRESS, "%*d faces on tree", ctx.countWidth, static_cast<int>(tree.faces.count));

    builder.faces.Release();
    // Room for every face on the tree, so the loop can fill items directly without growing, even
    // if all of them split.
    builder.faces.Grow(tree.faces.count);
    for (int32_t i = 0; i < tree.faces.count; ++i) {
        const Face& face = *tree.faces.items[i];
        // A face passed over here stays in tree.faces; it just supplies no plane to the new tree.
        if (!SplitsTree(*tree.mapStore, face))
            continue;
        Face& copy = builder.faces.items[builder.faces.count++];
        copy.side = face.side;
        CopyWinding(copy.winding, face.winding);
    }

    GrowTree(ctx, builder, tree);
}
