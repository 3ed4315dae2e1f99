#include "orvalt/portals/modelleafs.h"

#include <cassert>

namespace {

// Drops one box down the tree, with its own stack of nodes still to visit,
// so deep trees take no thread stack.
class CBoxFilter : public IBSPTreeVisitor {
public:
    const _CBSPTree* tree = nullptr;
    Vec4 mins, maxs;
    int32_t surfaceIndex = -1;
    Array<_CBSPNode*> pending;
    bool listed = false;

    void VisitSplit(_CBSPSplitNode* node) override
    {
        const Plane& plane = tree->PlaneOf(node->planeIndex);
        // The corners nearest to and farthest along the normal.
        float lowest = plane.w, highest = plane.w;
        for (int i = 0; i < 3; ++i) {
            const float a = plane[i] * mins[i], b = plane[i] * maxs[i];
            lowest += a < b ? a : b;
            highest += a < b ? b : a;
        }
        if (lowest <= ON_EPSILON)
            pending.Append(node->back.get());
        if (highest >= -ON_EPSILON)
            pending.Append(node->front.get());
    }
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* leaf) override
    {
        if (leaf->flags & LEAF_REACHED) {
            // One path leads to each leaf: it cannot list the surface yet.
            leaf->models.Append(surfaceIndex);
            listed = true;
        }
    }
};

}  // namespace

int32_t AssignModelLeafs(_CBSPTree& tree)
{
    assert(tree.mapStore);
    const std::vector<ModelSurface>& surfaces = tree.mapStore->modelSurfaces;
    if (surfaces.empty())
        return 0;
    if (!tree.root)
        return static_cast<int32_t>(surfaces.size());
    CBoxFilter filter;
    filter.tree = &tree;
    int32_t unlisted = 0;
    for (size_t i = 0; i < surfaces.size(); ++i) {
        filter.mins = surfaces[i].mins;
        filter.maxs = surfaces[i].maxs;
        filter.surfaceIndex = static_cast<int32_t>(i);
        filter.listed = false;
        filter.pending.count = 0;
        filter.pending.Append(tree.root.get());
        while (filter.pending.count > 0) {
            _CBSPNode* node = filter.pending.Last();
            --filter.pending.count;
            node->Dispatch(filter);
        }
        if (!filter.listed)
            ++unlisted;
    }
    return unlisted;
}
