#include "orvalt/bsp/bspnode.h"

#include <cassert>
#include <vector>

void _CBSPSplitNode::Accept(IBSPTreeVisitor& visitor)
{
    // One frame per split node on the current path. `next` says which
    // child comes next; a child pointer is read only when its turn comes,
    // so children made by VisitSplit (the builder) or the front subtree's
    // walk are the ones walked.
    enum { NEXT_FRONT, NEXT_BACK, NEXT_LEAVE };
    struct Frame {
        _CBSPSplitNode* node;
        int next;
    };
    std::vector<Frame> path;

    visitor.VisitSplit(this);
    path.push_back({this, NEXT_FRONT});
    while (!path.empty()) {
        Frame& top = path.back();
        _CBSPSplitNode* node = top.node;
        _CBSPNode* child = nullptr;
        if (top.next == NEXT_FRONT) {
            top.next = NEXT_BACK;
            child = node->front;
        } else if (top.next == NEXT_BACK) {
            top.next = NEXT_LEAVE;
            child = node->back;
        } else {
            path.pop_back();  // `top` is gone from here on
            visitor.LeaveSplit(node);
            continue;
        }
        if (!child)
            continue;
        if (child->Kind() == NODE_SPLIT) {
            _CBSPSplitNode* split = static_cast<_CBSPSplitNode*>(child);
            visitor.VisitSplit(split);
            path.push_back({split, NEXT_FRONT});
        } else {
            child->Accept(visitor);
        }
    }
}

_CBSPTree::~_CBSPTree()
{
    if (root) {
        CBSPTreeDeallocator deallocator;
        root->Accept(deallocator);
        delete root;
        root = nullptr;
    }
    // The faces list only borrows from the brushes released below.
    faces.Release();
    brushes.Release();
    faceIndices.Release();
    portals.Release();
}

// Children are released after their own subtrees were walked, so a node's
// destructor never has anything below it left to free.
static void ReleaseChildren(_CBSPSplitNode* node)
{
    if (node->front) {
        delete node->front;
        node->front = nullptr;
    }
    if (node->back) {
        delete node->back;
        node->back = nullptr;
    }
}

void CBSPTreeDeallocator::LeaveSplit(_CBSPSplitNode* node) { ReleaseChildren(node); }

void CBSPReachableExtractor::LeaveSplit(_CBSPSplitNode* node) { ReleaseChildren(node); }

void CBSPReachableExtractor::VisitLeaf(_CBSPLeafNode* leaf)
{
    if ((leaf->flags & LEAF_REACHED) == 0)
        return;
    for (int32_t i = 0; i < leaf->faces.count; ++i)
        faces.Append(leaf->faces.items[i]);
}

void GrowFaceArray(Array<Face>& faces, int32_t needed)
{
    if (needed <= faces.capacity)
        return;
    int32_t target = needed;
    if (faces.capacity <= (INT32_MAX - 8) / 2 && faces.capacity * 2 > target)
        target = faces.capacity * 2;
    faces.Grow(target);
}
