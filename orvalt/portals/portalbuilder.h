// Portals: convex polygons on split planes that join neighbouring cells of
// the tree. The builder is a visitor walked with Accept; at every split
// node it cuts the node's own portal and pushes the portals of the node's
// cell down into its two children. The space outside the tree's box is one
// extra leaf, `outsideLeaf`, held by value.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

// Pieces below this area are dropped while portals are pushed down.
constexpr float MIN_PORTAL_AREA = 0.01f;

struct Portal {
    Winding winding;
    // nodes[0] lies on the front side of the portal's plane, nodes[1] on
    // the back side. Split nodes while the walk runs, leafs afterwards.
    _CBSPNode* nodes[2] = {nullptr, nullptr};
    int32_t planeIndex = -1;
    // A portal whose two pieces were both too small to keep: it stands in
    // no node's list, and every reader of the portal set skips it.
    bool discarded = false;
};

class CPortalBuilder : public IBSPTreeVisitor {
public:
    // Indices into this array are the only references to portals: the
    // array moves when it grows.
    Array<Portal> portalSet;
    _CBSPLeafNode outsideLeaf;
    _CBSPTree* tree = nullptr;
    int32_t nextLeafNumber = 0;
    // Leafs of the tree, counted by a leaking flood: the file's clusters
    // are numbered below it, and only then can the outside be one of them.
    int32_t treeLeafCount = 0;
    Array<Plane> cellPlanes;  // working storage: the planes bounding a node's cell

    // CreateSplitPortal, then PushPortalsToChildren, on the same node.
    void VisitSplit(_CBSPSplitNode* node) override;
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode*) override {}
};

// Empties the portal set and appends the six portals of the tree's box,
// each between the root and `outsideLeaf`.
void CreateBoxPortals(CPortalBuilder& builder);
// The node's own portal, trimmed to its cell by the cell's portals.
void CreateSplitPortal(CPortalBuilder& builder, _CBSPSplitNode& node);
// Cuts every portal of the node's cell by the node's plane and hands the
// pieces to the children; the node's list ends empty.
void PushPortalsToChildren(CPortalBuilder& builder, _CBSPSplitNode& node);
// First tree: box portals, the walk, "%*d portals created.".
void BuildPortals(Context& ctx, CPortalBuilder& builder, _CBSPTree& tree);
// Optimized tree (same tree object, new root): `outsideLeaf` is emptied
// and made opaque first, so no flood enters it and no file lists it.
void RebuildPortals(Context& ctx, CPortalBuilder& builder);
// Portals in the set that were not discarded.
int32_t CountLivePortals(const CPortalBuilder& builder);
