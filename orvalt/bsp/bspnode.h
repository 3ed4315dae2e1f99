// The world as a BSP tree of node objects, and the visitor interface that
// every tree pass implements. The tree owns its root, a split node its two
// children, and the tree, through its `brushes` and `detailPieces`, every
// world face; leaf
// lists and the tree's `faces` list only borrow, as do the node pointers
// visitors and other passes hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/array.h"
#include "common/geometry.h"
#include "orvalt/map/mapstore.h"

struct Face {
    Winding winding;
    const BrushSide* side = nullptr;
    // The face's brush does not fill space (water, fog, clip...): the far
    // side of the face may be open too, and only what it shows to its
    // outside is kept.
    bool openInside = false;
    // The face's brush is detail: no splitter of the tree. Like an open
    // inside, the face then goes only where its outside looks.
    bool detail = false;
};

// Where a face lying on a node's plane goes: down its outside only, or
// whole down both sides (a structural face of an opaque brush).
inline bool ShowsOutsideOnly(const Face& face) { return face.openInside || face.detail; }

// A brush, as the list of its faces; the list owns them. Slots may be
// empty (a side that made no face).
typedef Array<std::unique_ptr<Face>> FaceList;

// The brush's first face, or null when no side made one.
const Face* FirstFace(const FaceList& brush);
// False for a face of a tool texture (nodraw, a hint or skip side): it
// still bounds its brush, but is never drawn.
bool IsDrawn(const MapStore& map, const Face& face);

enum NodeKind : uint8_t { NODE_SPLIT = 0, NODE_LEAF = 1, NODE_TREE = 2 };

// What the flood and the opaque marking have found out about a leaf: a set
// of bits, none while the leaf is untouched.
enum LeafFlags : uint8_t { LEAF_NONE = 0, LEAF_REACHED = 1, LEAF_OPAQUE = 2 };
inline LeafFlags operator|(LeafFlags a, LeafFlags b) { return static_cast<LeafFlags>(uint8_t(a) | uint8_t(b)); }
inline LeafFlags& operator|=(LeafFlags& a, LeafFlags b) { return a = a | b; }

class _CBSPSplitNode;
class _CBSPLeafNode;

class IBSPTreeVisitor {
public:
    virtual void VisitSplit(_CBSPSplitNode* node) = 0;
    virtual void LeaveSplit(_CBSPSplitNode* node) = 0;
    virtual void VisitLeaf(_CBSPLeafNode* node) = 0;

protected:
    ~IBSPTreeVisitor() = default;
};

// Node objects hold Vec4 members and live in 16-byte-aligned storage.
class CMemObj {
public:
    static void* operator new(size_t size) { return ::operator new(size, std::align_val_t(16)); }
    static void operator delete(void* p) { ::operator delete(p, std::align_val_t(16)); }
    virtual ~CMemObj() = default;
};

class _CBSPNode : public CMemObj {
public:
    Vec4 mins;
    Vec4 maxs;
    Array<int32_t> faceIndices;  // into the builder's face array
    Array<int32_t> portals;      // into the portal builder's portalSet

    // Accept walks the whole subtree: VisitSplit, front subtree, back
    // subtree, LeaveSplit; leafs get VisitLeaf. Dispatch hands this one
    // node to the visitor and does not descend.
    virtual void Accept(IBSPTreeVisitor& visitor) = 0;
    virtual void Dispatch(IBSPTreeVisitor& visitor) = 0;
    virtual NodeKind Kind() const = 0;
};

class _CBSPSplitNode : public _CBSPNode {
public:
    std::unique_ptr<_CBSPNode> front;
    std::unique_ptr<_CBSPNode> back;
    int32_t planeIndex = -1;

    // Frees the subtree with its own stack, as Accept walks it: a chain
    // of nested destructors would need a thread stack frame per level.
    ~_CBSPSplitNode() override;

    // The walk keeps its own stack, so tree depth is bounded by memory,
    // not by the thread's stack. Children created inside VisitSplit are
    // walked, as the builder needs.
    void Accept(IBSPTreeVisitor& visitor) override;
    void Dispatch(IBSPTreeVisitor& visitor) override { visitor.VisitSplit(this); }
    NodeKind Kind() const override { return NODE_SPLIT; }
};

class _CBSPLeafNode : public _CBSPNode {
public:
    LeafFlags flags = LEAF_NONE;
    int32_t leafNumber = -1;  // -1 until the flood numbers the leaf
    Array<FaceList*> brushes;  // borrowed: from the tree, or from a Submodel
    Array<Face*> faces;
    // Patches listed after the faces: indices into the owning entity's
    // patches (the world's for tree leafs), in patch order.
    Array<int32_t> patches;
    // Model surfaces listed after the patches: indices into the map
    // store's modelSurfaces, in that order (tree leafs only).
    Array<int32_t> models;

    void Accept(IBSPTreeVisitor& visitor) override { visitor.VisitLeaf(this); }
    void Dispatch(IBSPTreeVisitor& visitor) override { visitor.VisitLeaf(this); }
    NodeKind Kind() const override { return NODE_LEAF; }
};

class _CBSPTree : public _CBSPNode {
public:
    std::unique_ptr<_CBSPNode> root;
    Array<std::unique_ptr<FaceList>> brushes;  // one per world brush, map order
    Array<Face*> faces;                        // borrowed from `brushes`: structural faces
    // The drawn pieces of detail faces, placed in the final tree; leafs
    // borrow them.
    Array<std::unique_ptr<Face>> detailPieces;
    MapStore* mapStore = nullptr;

    void Accept(IBSPTreeVisitor& visitor) override
    {
        if (root)
            root->Accept(visitor);
    }
    void Dispatch(IBSPTreeVisitor& visitor) override
    {
        if (root)
            root->Dispatch(visitor);
    }
    NodeKind Kind() const override { return NODE_TREE; }

    const Plane& PlaneOf(int32_t planeIndex) const { return mapStore->planes.planes[planeIndex]; }
};

// Collects the faces of reached leafs in tree order and dismantles the
// tree below the root in the same walk.
class CBSPReachableExtractor : public IBSPTreeVisitor {
public:
    Array<Face*> faces;

    void VisitSplit(_CBSPSplitNode*) override {}
    void LeaveSplit(_CBSPSplitNode* node) override;
    void VisitLeaf(_CBSPLeafNode* node) override;
};

// Makes room for `needed` faces; grows by doubling, since split pieces
// are appended one at a time.
void GrowFaceArray(Array<Face>& faces, int32_t needed);
