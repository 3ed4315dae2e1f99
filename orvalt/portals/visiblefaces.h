// Which leafs are solid and which faces can be seen: every world brush is
// pushed down the tree to be listed by the leafs it lies in and to mark
// them opaque when it is structural and fills space, and, after the
// flood, every face is pushed down to list it in the reached leafs it lands
// in (on the first tree its polygon becomes the hull of those pieces).
//
// Both passes hand nodes to their visitor with Dispatch; the visitor keeps
// the nodes still to visit on its own stack (back child below front
// child), so the front subtree is finished before the back one, as a
// recursive descent would, without using the thread's stack.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "orvalt/bsp/bspnode.h"

struct BrushPiecesEntry {
    _CBSPNode* node = nullptr;
    Array<Face> pieces;
};

class CBSPBrushFilter : public IBSPTreeVisitor {
public:
    const _CBSPTree* tree = nullptr;
    FaceList* brush = nullptr;
    bool opaque = true;  // the brush fills the leafs it reaches
    Array<Face> pieces;  // owned copies of the brush's faces, cut on the way down
    int32_t newlyOpaque = 0;
    Array<BrushPiecesEntry> pending;

    void VisitSplit(_CBSPSplitNode* node) override;
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* node) override;
};

struct FacePieceEntry {
    _CBSPNode* node = nullptr;
    Winding piece;
};

class CBSPFaceClipper : public IBSPTreeVisitor {
public:
    Context* ctx = nullptr;  // where the hull reports; set by FilterFaceIntoTree
    const _CBSPTree* tree = nullptr;
    Face* face = nullptr;
    Face piece;  // the part of `face` at the node being visited
    bool rebuildWindings = false;
    // Windings kept between faces so that the descent reuses their storage.
    Array<FacePieceEntry> pending;
    Winding front;

    void VisitSplit(_CBSPSplitNode* node) override;
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* node) override;
};

// Logs "%*d leafs marked opaque." with the number of leafs newly made
// opaque over all brushes.
void MarkOpaqueLeafs(Context& ctx, _CBSPTree& tree);
// False for a brush whose faces leave their inside open (not opaque).
bool FillsSpace(const FaceList& brush);
// True for a brush that makes the leafs it lies in opaque: one that fills
// space and is structural.
bool SealsSpace(const FaceList& brush);
// Copies of the brush's faces in order, each with its own winding.
void CopyBrushFaces(const FaceList& brush, Array<Face>& out);
// Moves the pieces into `front` and `back` (both empty on entry), cutting
// those that straddle the plane; pieces all on the plane go to the side
// their brush lies on. `planes` holds the pieces' side planes.
void PartitionBrushPieces(Array<Face>& pieces, const Plane& plane, const PlaneTable& planes, Array<Face>& front,
                          Array<Face>& back);
// Logs "%*d faces visible."; true when any face still has points.
bool MarkVisibleFaces(Context& ctx, _CBSPTree& tree, bool rebuildWindings);
void FilterFaceIntoTree(Context& ctx, Face& face, CBSPFaceClipper& clipper, _CBSPTree& tree, bool rebuildWindings);
