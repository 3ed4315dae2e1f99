// The tree builder: a visitor that, walked with Accept, splits every
// split node it meets by a balance-and-splits heuristic, so the tree
// grows depth-first, front before back.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"
#include "orvalt/bsp/splitcounter.h"

constexpr float PREFERRED_SPLIT_BONUS = 0.1f;

// The counts of every candidate plane of a node that is yet to be split,
// worked out from its parent's when few faces changed on the way.
struct CarriedSplitCounts {
    const _CBSPSplitNode* node = nullptr;
    Array<PlaneSplitCounts> entries;
};

// A child's counts are carried when the faces it loses and gains are at
// most this share of the faces it keeps (1 / CARRY_RATIO); counting them
// afresh is cheaper otherwise. Either way the counts are the same.
constexpr int32_t CARRY_RATIO = 8;

class CBSPBuilder : public IBSPTreeVisitor {
public:
    _CBSPTree* tree = nullptr;
    Array<Face> faces;  // by value; addressed by index only
    int32_t leafCount = 0;

    void VisitSplit(_CBSPSplitNode* node) override;  // PartitionNode
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode*) override {}

    // Counts candidates' sides fast; reused from node to node.
    SplitCounter counter;
    // Side of every face of the node being partitioned.
    Array<PlaneSide> nodeSides;
    // Children whose counts come from their parent's, newest on top: a
    // node is split before its front subtree, which is grown before its
    // back child, so a child's entry is on top when its turn comes.
    Array<CarriedSplitCounts> carried;
    // Per plane index: its entry in the counts being carried, else -1.
    Array<int32_t> carrySlot;
    // Faces a child loses and pieces it gains, as face indices.
    Array<int32_t> lostFaces;
    Array<int32_t> gainedFaces;
};

// First build: collect the world brushes, build, log "%*d leafs on tree.".
bool BuildTree(Context& ctx, CBSPBuilder& builder, _CBSPTree& tree);
// Second build from the faces of reached leafs, after the first flood.
void RebuildOptimizedTree(Context& ctx, CBSPBuilder& builder);
void CreateRoot(CBSPBuilder& builder);
int32_t ChooseSplitPlane(CBSPBuilder& builder, _CBSPSplitNode& node);
void PartitionNode(CBSPBuilder& builder, _CBSPSplitNode& node);
// The score of one candidate from its counts (n = faces at the node).
float SplitScore(int32_t front, int32_t back, int32_t cross, int32_t n, bool preferred);
// A face against the plane with index `planeIndex`, as ChooseSplitPlane
// and PartitionNode see it: a face lying on its own plane is SIDE_ON
// without testing its points (far from the origin its split pieces drift
// off that plane by more than ON_EPSILON).
PlaneSide ClassifyFaceForSplit(const Face& face, int32_t planeIndex, const Plane& plane);
