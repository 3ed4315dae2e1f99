// The tree builder: a visitor that, walked with Accept, splits every
// split node it meets by a balance-and-splits heuristic, so the tree
// grows depth-first, front before back.
#pragma once

#include <cstdint>

#include "bspnode.h"

constexpr float TREE_BOUNDS_START = 8192.0f;
constexpr float PREFERRED_SPLIT_BONUS = 0.1f;

// How the faces of one node fall against one candidate plane.
struct SplitCounts {
    int32_t front = 0;
    int32_t back = 0;
    int32_t cross = 0;
};

// A box around the points of the faces [begin, end) of the builder's
// spatially ordered scratch; `children` is the index of the first of two
// child boxes, -1 for a box that holds its faces directly.
struct FaceBoxNode {
    Vec4 lower;
    Vec4 upper;
    int32_t begin = 0;
    int32_t end = 0;
    int32_t children = -1;
};

class CBSPBuilder : public IBSPTreeVisitor {
public:
    _CBSPTree* tree = nullptr;
    Array<Face> faces;  // by value; addressed by index only
    int32_t leafCount = 0;

    void VisitSplit(_CBSPSplitNode* node) override;  // PartitionNode
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode*) override {}

    // Scratch reused from node to node, so that classifying faces never
    // allocates. For the non-empty faces of the node being split, in a
    // spatial order: the lane-wise lower and upper corner of each face's
    // points, its plane index and its index in `faces`; over them a
    // hierarchy of boxes; and per plane index the chain of those faces
    // that lie on it.
    Array<Vec4> nodeLower;
    Array<Vec4> nodeUpper;
    Array<int32_t> nodePlane;
    Array<int32_t> nodeFace;
    Array<Vec4> sortedLower;
    Array<Vec4> sortedUpper;
    Array<int32_t> sortedPlane;
    Array<int32_t> sortedFace;
    Array<uint64_t> sortKeys;
    Array<FaceBoxNode> boxes;
    Array<int32_t> boxStack;
    Array<int32_t> samePlaneNext;
    // Per plane index, valid where the stamp matches the current node's:
    // the counts (candidates sharing a plane index share them) and the
    // first face of the node on that plane.
    Array<int32_t> planeStamp;
    Array<SplitCounts> planeCounts;
    Array<int32_t> planeFirstFace;
    int32_t stamp = 0;
    // Side of every face of the node being partitioned.
    Array<uint8_t> nodeSides;
};

// First build: collect the world brushes, build, log "%4d leafs on tree.".
bool BuildTree(CBSPBuilder& builder, _CBSPTree& tree);
// Second build from the faces of reached leafs, after the first flood.
void RebuildOptimizedTree(CBSPBuilder& builder);
void CreateRoot(CBSPBuilder& builder);
int32_t ChooseSplitPlane(CBSPBuilder& builder, _CBSPSplitNode& node);
void PartitionNode(CBSPBuilder& builder, _CBSPSplitNode& node);
// The score of one candidate from its counts (n = faces at the node).
float SplitScore(int32_t front, int32_t back, int32_t cross, int32_t n, bool preferred);
// A face against the plane with index `planeIndex`, as ChooseSplitPlane
// and PartitionNode see it: a face lying on its own plane is SIDE_ON
// without testing its points (far from the origin its split pieces drift
// off that plane by more than ON_EPSILON).
int ClassifyFaceForSplit(const Face& face, int32_t planeIndex, const Plane& plane);

// Makes room for `needed` faces; grows by doubling, since split pieces
// are appended one at a time.
void GrowFaceArray(Array<Face>& faces, int32_t needed);
