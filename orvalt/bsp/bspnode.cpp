#include "orvalt/bsp/bspnode.h"

#include <cassert>
#include <utility>
#include <vector>

#include "orvalt/map/shadertable.h"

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
            child = node->front.get();
        } else if (top.next == NEXT_BACK) {
            top.next = NEXT_LEAVE;
            child = node->back.get();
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

_CBSPSplitNode::~_CBSPSplitNode()
{
    if (!front && !back)
        return;
    // Every node taken off the stack hands its children to the stack
    // before it goes, so no destructor below this one finds a child.
    std::vector<std::unique_ptr<_CBSPNode>> pending;
    pending.push_back(std::move(back));
    pending.push_back(std::move(front));
    while (!pending.empty()) {
        std::unique_ptr<_CBSPNode> node = std::move(pending.back());
        pending.pop_back();
        if (node && node->Kind() == NODE_SPLIT) {
            _CBSPSplitNode& split = static_cast<_CBSPSplitNode&>(*node);
            pending.push_back(std::move(split.back));
            pending.push_back(std::move(split.front));
        }
    }
}

// A split node is left once both its subtrees were walked and dismantled,
// so its children have none of their own by now.
void CBSPReachableExtractor::LeaveSplit(_CBSPSplitNode* node)
{
    node->front.reset();
    node->back.reset();
}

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

const Face* FirstFace(const FaceList& brush)
{
    for (const std::unique_ptr<Face>& face : brush)
        if (face != nullptr)
            return face.get();
    return nullptr;
}

bool IsDrawn(const MapStore& map, const Face& face)
{
    const uint32_t hidden = SURF_NODRAW | SURF_SKIP | SURF_HINT;
    const uint32_t flags = static_cast<uint32_t>(map.textures.textures[face.side->textureIndex].surfaceFlags);
    return (flags & hidden) == 0;
}
