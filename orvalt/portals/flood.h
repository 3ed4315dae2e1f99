// Reachability: the flood from the entities' origins across portals,
// numbering every leaf it enters, the leak test, the leaf locator and the
// node bounds taken from the final portals.
#pragma once

#include <cstdint>

#include "orvalt/portals/portalbuilder.h"

// Finds the leaf that contains `point`; walked with Dispatch one node at a
// time, so the descent takes no stack per tree level.
class CBSPLeafLocator : public IBSPTreeVisitor {
public:
    const _CBSPTree* tree = nullptr;
    const Vec4* point = nullptr;
    _CBSPNode* next = nullptr;  // the child the descent continues in
    _CBSPLeafNode* leaf = nullptr;

    void VisitSplit(_CBSPSplitNode* node) override;
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* node) override { leaf = node; }
};

// Gives every node of the tree its bounds: a leaf from the points of its
// portals (an unreached, non-opaque leaf keeps an inverted box), a split
// node the union of its children's.
class CNodeBoundsCalc : public IBSPTreeVisitor {
public:
    explicit CNodeBoundsCalc(const Array<Portal>& set) : portalSet(set) {}
    const Array<Portal>& portalSet;

    void VisitSplit(_CBSPSplitNode*) override {}
    void LeaveSplit(_CBSPSplitNode* node) override;
    void VisitLeaf(_CBSPLeafNode* node) override;
};

// The leaf an entity seeds the flood in, and the point it seeds it at;
// null when the entity has no usable "origin".
_CBSPLeafNode* LocateSeedLeaf(const _CBSPTree& tree, const MapEntity& entity, Vec4& origin);
// Seeds the flood from the "origin" of every entity after the world and
// logs "%*d reachable leafs." (the run's count width).
void FloodFromOrigins(Context& ctx, CPortalBuilder& builder);
// Descends from the tree's root: a point on a plane, or less than 0.001
// behind it, goes to the front. Every point ends in a leaf of the tree.
_CBSPLeafNode* LocateLeaf(const _CBSPTree& tree, const Vec4& point);
// Depth-first flood from `leaf`: a leaf is numbered before its
// neighbours, neighbours are tried in portal-list order. Any non-zero
// flags word stops it. Keeps its own stack, one entry per leaf on the path.
void FloodLeaf(CPortalBuilder& builder, _CBSPLeafNode* leaf);
// False when the flood reached the space outside the map.
bool IsMapClosed(const CPortalBuilder& builder);
void ComputeNodeBounds(_CBSPTree& tree, const Array<Portal>& portalSet);
