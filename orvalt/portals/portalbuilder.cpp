#include "orvalt/portals/portalbuilder.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "common/log.h"
#include "orvalt/portals/windingcopy.h"

namespace {

// Appends an empty portal and returns its index. A slot handed out again
// after a dropped piece keeps that piece's point storage for reuse.
int32_t NewPortal(Array<Portal>& set)
{
    const int32_t index = set.count;
    // Capacity doubles (still a multiple of 8): growing by 8 slots at a time
    // would move the whole set again every 8 portals on large maps.
    if (index >= set.capacity)
        set.Reallocate(Array<Portal>::RoundUp8(std::max(8, set.capacity * 2)));
    set.SetCount(index + 1);
    Portal& portal = set.items[index];
    portal.winding.count = 0;
    portal.nodes[0] = portal.nodes[1] = nullptr;
    portal.planeIndex = -1;
    portal.discarded = false;
    return index;
}

// The first occurrence is overwritten by the list's last element.
void RemoveFirst(Array<int32_t>& list, int32_t value)
{
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.items[i] == value) {
            list.RemoveSwapLast(i);
            return;
        }
    }
    assert(!"portal missing from its neighbour's list");
}

// Hands a piece to `child` on side `side` of the portal; the neighbour
// across it stays on the other side.
void AttachPiece(Array<Portal>& set, int32_t index, int side, _CBSPNode* child, _CBSPNode* other)
{
    Portal& piece = set[index];
    piece.nodes[side] = child;
    piece.nodes[1 - side] = other;
    child->portals.Append(index);
    other->portals.Append(index);
}

bool IsTiny(const Winding& winding) { return WindingArea(winding) < MIN_PORTAL_AREA; }

}  // namespace

void CPortalBuilder::VisitSplit(_CBSPSplitNode* node)
{
    CreateSplitPortal(*this, *node);
    PushPortalsToChildren(*this, *node);
}

void CreateBoxPortals(CPortalBuilder& builder)
{
    _CBSPTree& tree = *builder.tree;
    assert(tree.root && tree.mapStore);
    builder.portalSet.Release();

    const float x0 = tree.mins.x, y0 = tree.mins.y, z0 = tree.mins.z;
    const float x1 = tree.maxs.x, y1 = tree.maxs.y, z1 = tree.maxs.z;
    const Vec4 corners[8] = {
        MakeVec4(x0, y0, z0, 1.0f), MakeVec4(x1, y0, z0, 1.0f), MakeVec4(x1, y1, z0, 1.0f),
        MakeVec4(x0, y1, z0, 1.0f), MakeVec4(x0, y0, z1, 1.0f), MakeVec4(x1, y0, z1, 1.0f),
        MakeVec4(x1, y1, z1, 1.0f), MakeVec4(x0, y1, z1, 1.0f),
    };
    // Every plane's normal points into the box.
    const Plane planes[6] = {
        MakeVec4(0, 0, 1, -z0), MakeVec4(0, 0, -1, z1), MakeVec4(0, 1, 0, -y0),
        MakeVec4(0, -1, 0, y1), MakeVec4(1, 0, 0, -x0), MakeVec4(-1, 0, 0, x1),
    };
    const int order[6][4] = {
        {0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5},
    };
    for (int i = 0; i < 6; ++i) {
        const int32_t index = NewPortal(builder.portalSet);
        Portal& portal = builder.portalSet[index];
        portal.planeIndex = FindOrAddPlane(tree.mapStore->planes, planes[i]);
        for (int k = 0; k < 4; ++k)
            AppendPoint(portal.winding, corners[order[i][k]]);
        portal.nodes[0] = tree.root.get();
        portal.nodes[1] = &builder.outsideLeaf;
        tree.root->portals.Append(index);
        builder.outsideLeaf.portals.Append(index);
    }
}

void CreateSplitPortal(CPortalBuilder& builder, _CBSPSplitNode& node)
{
    const int32_t index = NewPortal(builder.portalSet);
    Portal& portal = builder.portalSet[index];
    portal.planeIndex = node.planeIndex;
    portal.nodes[0] = node.front.get();
    portal.nodes[1] = node.back.get();

    // The plane's square trimmed to the node's convex cell: every portal of
    // the cell, turned so that the cell is in front of it.
    Array<Plane>& bounds = builder.cellPlanes;
    bounds.count = 0;
    bounds.Grow(node.portals.count);
    for (int32_t i = 0; i < node.portals.count; ++i) {
        const Portal& bound = builder.portalSet[node.portals.items[i]];
        Plane plane = builder.tree->PlaneOf(bound.planeIndex);
        if (bound.nodes[0] != &node)
            plane = Negate(plane);
        bounds.Append(plane);
    }
    ClippedBaseWinding(builder.tree->PlaneOf(node.planeIndex), bounds.items, bounds.count, portal.winding);
    node.front->portals.Append(index);
    node.back->portals.Append(index);
}

void PushPortalsToChildren(CPortalBuilder& builder, _CBSPSplitNode& node)
{
    Array<Portal>& set = builder.portalSet;
    const Plane plane = builder.tree->PlaneOf(node.planeIndex);
    const Plane backPlane = Negate(plane);

    for (int32_t i = 0; i < node.portals.count; ++i) {
        const int32_t q = node.portals.items[i];
        const int side = set[q].nodes[0] == &node ? 0 : 1;
        _CBSPNode* other = set[q].nodes[1 - side];

        const int32_t r = NewPortal(set);
        Portal& front = set[r];
        Portal& back = set[q];  // looked up after the append: the array may have moved
        RemoveFirst(other->portals, q);

        AssignPoints(front.winding, back.winding);
        ClipWinding(front.winding, plane);
        ClipWinding(back.winding, backPlane);
        front.planeIndex = back.planeIndex;

        const bool frontTiny = IsTiny(front.winding);
        const bool backTiny = IsTiny(back.winding);
        int32_t frontPiece = r, backPiece = q;
        if (frontTiny || backTiny) {
            if (!frontTiny) {
                // The front piece moves into q; r's slot keeps the tiny
                // back winding's storage for the next portal.
                std::swap(front.winding, back.winding);
                frontPiece = q;
                backPiece = -1;
            } else if (!backTiny) {
                frontPiece = -1;
            } else {
                frontPiece = backPiece = -1;
                ClearWinding(back.winding);
                back.nodes[0] = back.nodes[1] = nullptr;
                back.discarded = true;
            }
            --set.count;  // r is the last portal: it is handed out again next
        }
        if (frontPiece >= 0)
            AttachPiece(set, frontPiece, side, node.front.get(), other);
        if (backPiece >= 0)
            AttachPiece(set, backPiece, side, node.back.get(), other);
    }
    node.portals.Release();
}

void BuildPortals(Context& ctx, CPortalBuilder& builder, _CBSPTree& tree)
{
    builder.tree = &tree;
    CreateBoxPortals(builder);
    tree.Accept(builder);
    ctx.log.Print(LOG_PROGRESS, "%*d portals created.", ctx.countWidth, CountLivePortals(builder));
}

void RebuildPortals(Context& ctx, CPortalBuilder& builder)
{
    builder.outsideLeaf.portals.Release();
    builder.outsideLeaf.flags = LEAF_OPAQUE;
    CreateBoxPortals(builder);
    builder.tree->Accept(builder);
    ctx.log.Print(LOG_PROGRESS, "%*d portals created.", ctx.countWidth, CountLivePortals(builder));
}

int32_t CountLivePortals(const CPortalBuilder& builder)
{
    int32_t live = 0;
    for (const Portal& portal : builder.portalSet)
        live += portal.discarded ? 0 : 1;
    return live;
}
