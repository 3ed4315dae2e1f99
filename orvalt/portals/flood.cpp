#include "orvalt/portals/flood.h"

#include <cassert>
#include <cmath>
#include <vector>

#include "common/log.h"
#include "orvalt/map/mapparser.h"

namespace {

// A stack entry of the flood: a leaf on the current path and the next
// position of its portal list to try.
struct FloodFrame {
    _CBSPLeafNode* leaf;
    int32_t nextPortal;
};

void EnterLeaf(CPortalBuilder& builder, _CBSPLeafNode* leaf)
{
    leaf->flags = LEAF_REACHED;
    leaf->leafNumber = builder.nextLeafNumber++;
}

_CBSPLeafNode* AsLeaf(_CBSPNode* node)
{
    assert(node && node->Kind() == NODE_LEAF);
    return static_cast<_CBSPLeafNode*>(node);
}

// Moves the leafs numbered after `outside` one number down, and counts
// the leafs.
class CLeafRenumberer : public IBSPTreeVisitor {
public:
    int32_t outside = 0;
    int32_t leafs = 0;

    void VisitSplit(_CBSPSplitNode*) override {}
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* leaf) override
    {
        ++leafs;
        if (leaf->leafNumber > outside)
            --leaf->leafNumber;
    }
};

}  // namespace

void CBSPLeafLocator::VisitSplit(_CBSPSplitNode* node)
{
    const float d = Dot4(tree->PlaneOf(node->planeIndex), *point) + ON_EPSILON;
    next = std::signbit(d) ? node->back.get() : node->front.get();
}

_CBSPLeafNode* LocateLeaf(const _CBSPTree& tree, const Vec4& point)
{
    CBSPLeafLocator locator;
    locator.tree = &tree;
    locator.point = &point;
    for (_CBSPNode* node = tree.root.get(); node && !locator.leaf; node = locator.next) {
        locator.next = nullptr;
        node->Dispatch(locator);
    }
    return locator.leaf;
}

void FloodLeaf(CPortalBuilder& builder, _CBSPLeafNode* start)
{
    if (start->flags != 0)
        return;
    EnterLeaf(builder, start);

    // The path can be as long as the number of reachable leafs: a stack that
    // doubles, not one that grows by a fixed step.
    std::vector<FloodFrame> path;
    path.push_back(FloodFrame{start, 0});
    while (!path.empty()) {
        FloodFrame& frame = path.back();
        const Array<int32_t>& portals = frame.leaf->portals;
        if (frame.nextPortal >= portals.count) {
            path.pop_back();
            continue;
        }
        const Portal& portal = builder.portalSet[portals.items[frame.nextPortal++]];
        _CBSPNode* across = portal.nodes[0] == frame.leaf ? portal.nodes[1] : portal.nodes[0];
        _CBSPLeafNode* neighbour = AsLeaf(across);
        if (neighbour->flags != 0)
            continue;
        EnterLeaf(builder, neighbour);
        path.push_back(FloodFrame{neighbour, 0});  // may move the stack: `frame` is not used again
    }
}

_CBSPLeafNode* LocateSeedLeaf(const _CBSPTree& tree, const MapEntity& entity, Vec4& origin)
{
    const CString* value = GetKeyValue(entity, "origin");
    if (!value)
        return nullptr;
    // Numbers the value does not hold count as 0; a number that does not
    // fit a float (an overflow such as 1e40) makes no usable seed.
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    ParseVector(*value, xyz);
    origin = MakeVec4(xyz[0], xyz[1], xyz[2], 1.0f);
    if (!IsFiniteVec(origin))
        return nullptr;
    return LocateLeaf(tree, origin);
}

void FloodFromOrigins(Context& ctx, CPortalBuilder& builder)
{
    builder.nextLeafNumber = 0;
    const _CBSPTree& tree = *builder.tree;
    const Array<MapEntity>& entities = tree.mapStore->entities;
    for (int32_t e = 1; e < entities.count; ++e) {
        Vec4 origin;
        if (_CBSPLeafNode* leaf = LocateSeedLeaf(tree, entities[e], origin))
            FloodLeaf(builder, leaf);
    }
    // A leaking flood numbers the outside too. The tree's leafs are the
    // clusters of the file and must number from 0 without a gap, so the
    // outside takes the last number.
    _CBSPLeafNode& outside = builder.outsideLeaf;
    builder.treeLeafCount = 0;
    if (outside.flags & LEAF_REACHED) {
        CLeafRenumberer renumberer;
        renumberer.outside = outside.leafNumber;
        builder.tree->Accept(renumberer);
        outside.leafNumber = builder.nextLeafNumber - 1;
        builder.treeLeafCount = renumberer.leafs;
    }
    ctx.log.Print(LOG_PROGRESS, "%*d reachable leafs.", ctx.countWidth, builder.nextLeafNumber);
}

bool IsMapClosed(const CPortalBuilder& builder) { return (builder.outsideLeaf.flags & LEAF_REACHED) == 0; }

void CNodeBoundsCalc::VisitLeaf(_CBSPLeafNode* leaf)
{
    ClearBounds(leaf->mins, leaf->maxs);
    if (leaf->flags == 0)
        return;
    for (int32_t index : leaf->portals) {
        const Winding& winding = portalSet[index].winding;
        for (const Vec4& point : winding) {
            leaf->mins = Min(leaf->mins, point);
            leaf->maxs = Max(leaf->maxs, point);
        }
    }
}

void CNodeBoundsCalc::LeaveSplit(_CBSPSplitNode* node)
{
    node->mins = Min(node->front->mins, node->back->mins);
    node->maxs = Max(node->front->maxs, node->back->maxs);
}

void ComputeNodeBounds(_CBSPTree& tree, const Array<Portal>& portalSet)
{
    CNodeBoundsCalc calc(portalSet);
    tree.Accept(calc);
}
