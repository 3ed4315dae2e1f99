#include "orvalt/portals/leaktrail.h"

#include <algorithm>
#include <cassert>

#include "orvalt/map/mapstore.h"
#include "orvalt/portals/flood.h"

namespace {

// parent[] values besides a portal index.
constexpr int32_t NOT_SEEN = -2;
constexpr int32_t START = -1;

const _CBSPLeafNode* Across(const Portal& portal, const _CBSPLeafNode* leaf)
{
    const _CBSPNode* other = portal.nodes[0] == leaf ? portal.nodes[1] : portal.nodes[0];
    assert(other && other->Kind() == NODE_LEAF);
    return static_cast<const _CBSPLeafNode*>(other);
}

// Leafs the search may enter: those the flood entered. They carry the
// flood's numbers, which index the search's tables.
bool IsOpen(const _CBSPLeafNode* leaf, int32_t leafCount)
{
    return leaf->flags == LEAF_REACHED && leaf->leafNumber >= 0 && leaf->leafNumber < leafCount;
}

Vec4 Centre(const Winding& winding)
{
    double sum[3] = {0.0, 0.0, 0.0};
    for (const Vec4& p : winding) {
        sum[0] += p.x;
        sum[1] += p.y;
        sum[2] += p.z;
    }
    const double n = winding.count;
    return MakeVec4(static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n),
                    1.0f);
}

// Breadth-first search from `start` over open leafs. `parent` holds, per
// leaf number, the portal the search entered the leaf by; it is shared by
// the searches of all seeds: leafs seen by an earlier, unsuccessful search
// belong to sealed parts, which a later search cannot meet. True when the
// outside leaf was reached.
bool SearchToOutside(const CPortalBuilder& builder, const _CBSPLeafNode* start, std::vector<int32_t>& parent)
{
    const int32_t leafCount = static_cast<int32_t>(parent.size());
    std::vector<const _CBSPLeafNode*> queue{start};
    std::vector<int32_t> portals;
    parent[start->leafNumber] = START;
    for (size_t head = 0; head < queue.size(); ++head) {
        const _CBSPLeafNode* leaf = queue[head];
        // The leaf's list is in the order the portal builder left it;
        // sorting a copy gives the lowest index first on every run.
        portals.assign(leaf->portals.begin(), leaf->portals.end());
        std::sort(portals.begin(), portals.end());
        for (int32_t index : portals) {
            const _CBSPLeafNode* next = Across(builder.portalSet[index], leaf);
            if (!IsOpen(next, leafCount) || parent[next->leafNumber] != NOT_SEEN)
                continue;
            parent[next->leafNumber] = index;
            if (next == &builder.outsideLeaf)
                return true;
            queue.push_back(next);
        }
    }
    return false;
}

}  // namespace

LeakTrail FindLeakTrail(const CPortalBuilder& builder)
{
    LeakTrail trail;
    const _CBSPLeafNode& outside = builder.outsideLeaf;
    if (!IsOpen(&outside, builder.nextLeafNumber))
        return trail;

    const _CBSPTree& tree = *builder.tree;
    const Array<MapEntity>& entities = tree.mapStore->entities;
    std::vector<int32_t> parent(static_cast<size_t>(builder.nextLeafNumber), NOT_SEEN);
    for (int32_t e = 1; e < entities.count; ++e) {
        Vec4 origin;
        const _CBSPLeafNode* leaf = LocateSeedLeaf(tree, entities[e], origin);
        // A seed in a leaf already searched lies in a sealed part, or in
        // the part of an earlier seed: either way not the first to leak.
        if (!leaf || !IsOpen(leaf, builder.nextLeafNumber) || parent[leaf->leafNumber] != NOT_SEEN)
            continue;
        if (!SearchToOutside(builder, leaf, parent))
            continue;

        // Walk back from the outside to the seed, then lay the points out
        // from the seed.
        std::vector<int32_t> crossed;
        for (const _CBSPLeafNode* at = &outside; parent[at->leafNumber] != START;) {
            const int32_t index = parent[at->leafNumber];
            crossed.push_back(index);
            at = Across(builder.portalSet[index], at);
        }
        trail.entity = e;
        trail.points.push_back(origin);
        for (auto it = crossed.rbegin(); it != crossed.rend(); ++it) {
            const Winding& winding = builder.portalSet[*it].winding;
            if (winding.count > 0)
                trail.points.push_back(Centre(winding));
        }
        return trail;
    }
    return trail;
}
