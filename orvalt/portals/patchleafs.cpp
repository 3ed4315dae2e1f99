/*
 * Drops each world patch down the tree and records its index in the reached leafs it arrives in.
 * AssignPatchLeafs puts the root on the filter's stack and dispatches nodes from it until it is
 * empty. If only opaque leafs took the patch, ListInNearestRing walks outward from them through
 * the portals. The leaf table and stamps for that walk are built once, before the first patch, and
 * shared by all patches.
 */
#include "orvalt/portals/patchleafs.h"

#include <cassert>
#include <unordered_map>
#include <utility>

namespace {

// Drops one patch down the tree, with its own stack of nodes still to
// visit (back below front), so deep trees take no thread stack.
class CPatchFilter : public IBSPTreeVisitor {
public:
    const _CBSPTree* tree = nullptr;
    const MapPatch* patch = nullptr;
    int32_t patchIndex = -1;
    Array<_CBSPNode*> pending;
    Array<_CBSPLeafNode*> opaqueArrivals;
    bool listed = false;

    void VisitSplit(_CBSPSplitNode* node) override
    {
        const Plane& plane = tree->PlaneOf(node->planeIndex);
        // A patch without control points leaves both at 0 and so goes down both sides.
        float lowest = 0.0f, highest = 0.0f;
        bool first = true;
        for (const PatchPoint& point : patch->points) {
            const float d = Dot4(plane, point.position);
            if (first || d < lowest)
                lowest = d;
            if (first || d > highest)
                highest = d;
            first = false;
        }
        // Both tests can pass: a patch lying in the plane has distances near 0 and goes to both
        // children. The back child is pushed first, so the front one is popped first.
        if (lowest <= ON_EPSILON)
            pending.Append(node->back.get());
        if (highest >= -ON_EPSILON)
            pending.Append(node->front.get());
    }
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* leaf) override
    {
        if (leaf->flags & LEAF_REACHED) {
            // One path leads to each leaf: it cannot list the patch yet.
            leaf->patches.Append(patchIndex);
            listed = true;
        } else if (leaf->flags & LEAF_OPAQUE) {
            opaqueArrivals.Append(leaf);
        }
    }
};

class CLeafCollector : public IBSPTreeVisitor {
public:
    // Position of each leaf in `leafs`, which is also its position in RingWalk's `stamp`.
    std::unordered_map<const _CBSPNode*, int32_t> index;
    Array<_CBSPLeafNode*> leafs;

    void VisitSplit(_CBSPSplitNode*) override {}
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* leaf) override
    {
        index.emplace(leaf, leafs.count);
        leafs.Append(leaf);
    }
};

// The rings around the opaque leafs a patch arrived in. Leafs are stamped
// with the patch's generation instead of being cleared between patches,
// so each walk costs only what it visits.
struct RingWalk {
    CLeafCollector leafs;
    Array<int32_t> stamp;
    Array<_CBSPLeafNode*> ring, next;
};

void ListInNearestRing(RingWalk& walk, const CPortalBuilder& portals, const Array<_CBSPLeafNode*>& start,
                       int32_t patchIndex)
{
    // Stamps start at 0, so without the + 1 patch 0 would find every leaf already visited.
    const int32_t generation = patchIndex + 1;
    walk.ring.count = 0;
    for (_CBSPLeafNode* leaf : start) {
        auto found = walk.leafs.index.find(leaf);
        assert(found != walk.leafs.index.end());
        walk.stamp[found->second] = generation;
        walk.ring.Append(leaf);
    }
    while (walk.ring.count > 0) {
        walk.next.count = 0;
        bool listed = false;
        for (const _CBSPLeafNode* leaf : walk.ring) {
            for (int32_t p : leaf->portals) {
                const Portal& portal = portals.portalSet[p];
                _CBSPNode* across = portal.nodes[0] == leaf ? portal.nodes[1] : portal.nodes[0];
                // The space around the map is no leaf of the file.
                auto found = walk.leafs.index.find(across);
                if (found == walk.leafs.index.end() || walk.stamp[found->second] == generation)
                    continue;
                // Stamped before its flags are tested, so a leaf met through two portals lists the
                // patch once.
                walk.stamp[found->second] = generation;
                _CBSPLeafNode* neighbour = walk.leafs.leafs[found->second];
                if (neighbour->flags & LEAF_REACHED) {
                    neighbour->patches.Append(patchIndex);
                    listed = true;
                } else if (neighbour->flags & LEAF_OPAQUE) {
                    walk.next.Append(neighbour);
                }
            }
        }
        // Tested only after the whole ring, so reached leafs equally far away all get the patch.
        if (listed)
            return;
        // With no new opaque leaf the ring becomes empty here and the loop ends, leaving the patch
        // unlisted.
        std::swap(walk.ring, walk.next);
    }
}

}  // namespace

void AssignPatchLeafs(_CBSPTree& tree, const CPortalBuilder& portals)
{
    assert(tree.mapStore);
    if (tree.mapStore->entities.count == 0 || !tree.root)
        return;
    // Entity 0 is the world; patches of other entities are not handled here.
    const Array<MapPatch>& patches = tree.mapStore->entities[0].patches;
    if (patches.count == 0)
        return;

    RingWalk walk;
    tree.Accept(walk.leafs);
    walk.stamp.SetCount(walk.leafs.leafs.count);
    for (int32_t& s : walk.stamp)
        s = 0;

    CPatchFilter filter;
    filter.tree = &tree;
    for (int32_t i = 0; i < patches.count; ++i) {
        filter.patch = &patches[i];
        filter.patchIndex = i;
        filter.listed = false;
        filter.opaqueArrivals.count = 0;
        filter.pending.count = 0;
        filter.pending.Append(tree.root.get());
        while (filter.pending.count > 0) {
            _CBSPNode* node = filter.pending.Last();
            // The node is read before the slot is given up, because the visit may append over it.
            --filter.pending.count;
            node->Dispatch(filter);
        }
        if (!filter.listed && filter.opaqueArrivals.count > 0)
            ListInNearestRing(walk, portals, filter.opaqueArrivals, i);
    }
}
