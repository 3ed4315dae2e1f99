#include "bspbuilder.h"

#include <cassert>
#include <unordered_map>
#include <utility>

#include "../../common/log.h"
#include "brushfaces.h"

void GrowFaceArray(Array<Face>& faces, int32_t needed)
{
    if (needed <= faces.capacity)
        return;
    int32_t target = needed;
    if (faces.capacity <= (INT32_MAX - 8) / 2 && faces.capacity * 2 > target)
        target = faces.capacity * 2;
    faces.Grow(target);
}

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

int ClassifyFaceForSplit(const Face& face, int32_t planeIndex, const Plane& plane)
{
    assert(face.side);
    if (face.side->planeIndex == planeIndex)
        return SIDE_ON;
    return ClassifyWinding(face.winding, plane);
}

namespace {

// Decides a face from the lane-wise corners of its points where that is
// possible without looking at the points: the rounded dot product is
// non-decreasing in every coordinate whose normal component is not
// negative (and non-increasing in the others), because rounding, products
// with a fixed factor and sums are all monotonic. So the corner picked per
// lane by the normal's sign bounds the computed distance of every point
// from below, the opposite corner from above, and a decision taken from
// them is the one ClassifyWinding would reach point by point.
// Returns -1 when the corners straddle a side boundary.
inline int ClassifyByCorners(const Vec4& lower, const Vec4& upper, const Plane& plane)
{
    const Vec4 low = MakeVec4(plane.x < 0.0f ? upper.x : lower.x, plane.y < 0.0f ? upper.y : lower.y,
                              plane.z < 0.0f ? upper.z : lower.z, plane.w < 0.0f ? upper.w : lower.w);
    const Vec4 high = MakeVec4(plane.x < 0.0f ? lower.x : upper.x, plane.y < 0.0f ? lower.y : upper.y,
                               plane.z < 0.0f ? lower.z : upper.z, plane.w < 0.0f ? lower.w : upper.w);
    const float least = Dot4(plane, low);
    const float most = Dot4(plane, high);
    if (least >= ON_EPSILON)
        return SIDE_FRONT;
    if (most <= -ON_EPSILON)
        return SIDE_BACK;
    if (least > -ON_EPSILON && most < ON_EPSILON)
        return SIDE_ON;
    return -1;
}

bool IsPreferredSplit(const CBSPBuilder& builder, const Face& face)
{
    const TextureTable& textures = builder.tree->mapStore->textures;
    const int32_t index = face.side->textureIndex;
    if (index < 0 || index >= textures.textures.count)
        return false;
    return (textures.textures.items[index].surfaceFlags & PREFERRED_SPLIT_FLAG) != 0;
}

// Fills the builder's per-node scratch with the corners of every
// non-empty face of the list; empty windings lie on every plane and never
// count, so they are left out.
int32_t GatherNodeFaces(CBSPBuilder& builder, const Array<int32_t>& list)
{
    const int32_t n = list.count;
    builder.nodeLower.Grow(n);
    builder.nodeUpper.Grow(n);
    builder.nodePlane.Grow(n);
    builder.nodeFace.Grow(n);
    int32_t m = 0;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t f = list.items[pos];
        const Face& face = builder.faces.items[f];
        const Winding& w = face.winding;
        if (w.count == 0)
            continue;
        Vec4 lower = w.items[0];
        Vec4 upper = w.items[0];
        for (int32_t i = 1; i < w.count; ++i) {
            lower = Min(lower, w.items[i]);
            upper = Max(upper, w.items[i]);
        }
        builder.nodeLower.items[m] = lower;
        builder.nodeUpper.items[m] = upper;
        builder.nodePlane.items[m] = face.side->planeIndex;
        builder.nodeFace.items[m] = f;
        ++m;
    }
    builder.nodeLower.count = builder.nodeUpper.count = builder.nodePlane.count = builder.nodeFace.count = m;
    return m;
}

SplitCounts CountSides(const CBSPBuilder& builder, int32_t m, int32_t planeIndex, const Plane& plane)
{
    SplitCounts counts;
    const Vec4* lower = builder.nodeLower.items;
    const Vec4* upper = builder.nodeUpper.items;
    const int32_t* planes = builder.nodePlane.items;
    for (int32_t j = 0; j < m; ++j) {
        if (planes[j] == planeIndex)
            continue;
        int side = ClassifyByCorners(lower[j], upper[j], plane);
        if (side < 0)
            side = ClassifyWinding(builder.faces.items[builder.nodeFace.items[j]].winding, plane);
        counts.front += side == SIDE_FRONT;
        counts.back += side == SIDE_BACK;
        counts.cross += side == SIDE_CROSS;
    }
    return counts;
}

// A new stamp for this node's memo of counts per plane index.
void BeginCountMemo(CBSPBuilder& builder)
{
    const int32_t planeCount = builder.tree->mapStore->planes.planes.count;
    if (builder.planeStamp.count < planeCount) {
        const int32_t old = builder.planeStamp.count;
        builder.planeStamp.SetCount(planeCount);
        builder.planeCounts.SetCount(planeCount);
        for (int32_t i = old; i < planeCount; ++i)
            builder.planeStamp.items[i] = 0;
    }
    if (builder.stamp == INT32_MAX) {
        for (int32_t i = 0; i < builder.planeStamp.count; ++i)
            builder.planeStamp.items[i] = 0;
        builder.stamp = 0;
    }
    ++builder.stamp;
}

void ReleaseScratch(CBSPBuilder& builder)
{
    builder.nodeLower.Release();
    builder.nodeUpper.Release();
    builder.nodePlane.Release();
    builder.nodeFace.Release();
    builder.planeStamp.Release();
    builder.planeCounts.Release();
    builder.nodeSides.Release();
    builder.stamp = 0;
}

_CBSPNode* NewChild(CBSPBuilder& builder, Array<int32_t>& list)
{
    if (list.count == 0) {
        ++builder.leafCount;
        return new _CBSPLeafNode;
    }
    _CBSPSplitNode* split = new _CBSPSplitNode;
    split->faceIndices = std::move(list);
    return split;
}

}  // namespace

void CreateRoot(CBSPBuilder& builder)
{
    _CBSPTree& tree = *builder.tree;
    assert(!tree.root);
    const int32_t n = builder.faces.count;

    tree.mins = MakeVec4(TREE_BOUNDS_START, TREE_BOUNDS_START, TREE_BOUNDS_START, 1.0f);
    tree.maxs = MakeVec4(-TREE_BOUNDS_START, -TREE_BOUNDS_START, -TREE_BOUNDS_START, 1.0f);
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
        tree.root = new _CBSPLeafNode;
        ++builder.leafCount;
        return;
    }
    _CBSPSplitNode* root = new _CBSPSplitNode;
    root->faceIndices.ReserveExactly(n);
    for (int32_t f = 0; f < n; ++f)
        root->faceIndices.items[f] = f;
    root->faceIndices.count = n;
    tree.root = root;
}

int32_t ChooseSplitPlane(CBSPBuilder& builder, _CBSPSplitNode& node)
{
    const Array<int32_t>& list = node.faceIndices;
    const int32_t n = list.count;
    assert(n >= 1);
    const PlaneTable& planes = builder.tree->mapStore->planes;

    const int32_t m = GatherNodeFaces(builder, list);
    BeginCountMemo(builder);

    float best = 0.0f;
    int32_t bestPos = 0;
    for (int32_t k = 0; k < n; ++k) {
        const Face& candidate = builder.faces.items[list.items[k]];
        const int32_t planeIndex = candidate.side->planeIndex;
        assert(planeIndex >= 0 && planeIndex < planes.planes.count);
        if (builder.planeStamp.items[planeIndex] != builder.stamp) {
            builder.planeCounts.items[planeIndex] = CountSides(builder, m, planeIndex, planes.planes.items[planeIndex]);
            builder.planeStamp.items[planeIndex] = builder.stamp;
        }
        const SplitCounts& c = builder.planeCounts.items[planeIndex];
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
    builder.nodeSides.Grow(n);
    int32_t frontCount = 0, backCount = 0;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int side = ClassifyFaceForSplit(builder.faces.items[node.faceIndices.items[pos]], planeIndex, plane);
        builder.nodeSides.items[pos] = static_cast<uint8_t>(side);
        frontCount += side == SIDE_FRONT || side == SIDE_CROSS;
        backCount += side == SIDE_BACK || side == SIDE_CROSS;
    }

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
            const int32_t g = builder.faces.count++;
            Face& whole = builder.faces.items[f];
            Face& piece = builder.faces.items[g];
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
    node.faceIndices.Release();

    node.front = NewChild(builder, frontList);
    node.back = NewChild(builder, backList);
}

void CBSPBuilder::VisitSplit(_CBSPSplitNode* node) { PartitionNode(*this, *node); }

bool BuildTree(CBSPBuilder& builder, _CBSPTree& tree)
{
    builder.tree = &tree;
    if (!CollectWorldBrushes(builder))
        return false;
    builder.leafCount = 0;
    CreateRoot(builder);
    tree.Accept(builder);
    builder.faces.Release();
    ReleaseScratch(builder);
    gLog.Print(LOG_CONSOLE_AND_FILE, "%4d leafs on tree.", static_cast<int>(builder.leafCount));
    return true;
}

void RebuildOptimizedTree(CBSPBuilder& builder)
{
    _CBSPTree& tree = *builder.tree;
    CBSPReachableExtractor extractor;
    tree.Accept(extractor);
    delete tree.root;  // everything below it went with the walk
    tree.root = nullptr;
    tree.faces.Release();

    // Each face once, at the place of its last occurrence.
    const Array<Face*>& collected = extractor.faces;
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

    gLog.Print(LOG_CONSOLE_AND_FILE, "%4d faces on tree", static_cast<int>(tree.faces.count));

    builder.faces.Release();
    builder.faces.SetCount(tree.faces.count);
    for (int32_t i = 0; i < tree.faces.count; ++i) {
        builder.faces.items[i].side = tree.faces.items[i]->side;
        CopyWinding(builder.faces.items[i].winding, tree.faces.items[i]->winding);
    }

    builder.leafCount = 0;
    CreateRoot(builder);
    tree.Accept(builder);
    builder.faces.Release();
    ReleaseScratch(builder);
    gLog.Print(LOG_CONSOLE_AND_FILE, "%4d leafs on tree.", static_cast<int>(builder.leafCount));
}
