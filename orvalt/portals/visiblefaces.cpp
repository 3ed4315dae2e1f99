#include "orvalt/portals/visiblefaces.h"

#include <cassert>
#include <cmath>
#include <utility>

#include "common/log.h"
#include "orvalt/bsp/convexhull.h"
#include "orvalt/portals/windingcopy.h"

namespace {

void PushPieces(Array<BrushPiecesEntry>& pending, _CBSPNode* node, Array<Face>& pieces)
{
    pending.SetCount(pending.count + 1);
    BrushPiecesEntry& entry = pending.Last();
    entry.node = node;
    entry.pieces = std::move(pieces);
}

// Swaps rather than copies, so the slot's old storage comes back to the
// caller for reuse.
void PushPiece(Array<FacePieceEntry>& pending, _CBSPNode* node, Winding& piece)
{
    pending.SetCount(pending.count + 1);
    FacePieceEntry& entry = pending.Last();
    entry.node = node;
    std::swap(entry.piece, piece);
}

// A piece in a plane that faces the other way from its own: its outside is
// that plane's front.
bool LiesOnOpposite(const Winding& piece, const Plane& plane, const Plane& own)
{
    if (plane.x * own.x + plane.y * own.y + plane.z * own.z > -0.99f)
        return false;
    for (const Vec4& point : piece) {
        const float d = Dot4(plane, point);
        if (d >= ON_EPSILON || d <= -ON_EPSILON)
            return false;
    }
    return true;
}

}  // namespace

bool FillsSpace(const FaceList& brush)
{
    for (const std::unique_ptr<Face>& face : brush)
        if (face)
            return !face->openInside;
    return true;
}

bool SealsSpace(const FaceList& brush)
{
    for (const std::unique_ptr<Face>& face : brush)
        if (face)
            return !face->openInside && !face->detail;
    return true;
}

void CopyBrushFaces(const FaceList& brush, Array<Face>& out)
{
    out.Release();
    out.SetCount(brush.count);
    for (int32_t i = 0; i < brush.count; ++i) {
        out.items[i].side = brush.items[i]->side;
        CopyWinding(out.items[i].winding, brush.items[i]->winding);
    }
}

// When every point of a brush's pieces lies on the plane, only a face of
// the brush is left on this side of the tree, and the brush's inside is the
// side that face looks into (a brush lies in front of its own side planes).
// Without a face in the plane, front as for any other pieces on the front.
static bool InsideLiesInFront(const Array<Face>& pieces, const Plane& plane, const PlaneTable& planes)
{
    for (const Face& piece : pieces) {
        if (piece.winding.count == 0)
            continue;
        const Plane& own = planes.planes[piece.side->planeIndex];
        const float facing = plane.x * own.x + plane.y * own.y + plane.z * own.z;
        if (facing < -0.99f)
            return false;
        if (facing > 0.99f)
            return true;
    }
    return true;
}

static bool SamePlane(const Plane& a, const Plane& b)
{
    return std::fabs(a.x - b.x) <= ON_EPSILON && std::fabs(a.y - b.y) <= ON_EPSILON &&
           std::fabs(a.z - b.z) <= ON_EPSILON && std::fabs(a.w - b.w) <= ON_EPSILON;
}

void PartitionBrushPieces(Array<Face>& pieces, const Plane& plane, const PlaneTable& planes, Array<Face>& front,
                          Array<Face>& back)
{
    // A convex brush with a face in the plane lies wholly on the side that
    // face looks into. Far from the origin the distances of that face's
    // corners round to a little behind the plane, and the face alone
    // would be sent to the other side, into leafs outside the brush.
    for (const Face& piece : pieces) {
        if (piece.winding.count == 0)
            continue;
        const Plane& own = planes.planes[piece.side->planeIndex];
        if (SamePlane(own, plane)) {
            front = std::move(pieces);
            return;
        }
        if (SamePlane(own, Negate(plane))) {
            back = std::move(pieces);
            return;
        }
    }
    float lowest = BOUNDS_SENTINEL, highest = -BOUNDS_SENTINEL;
    for (const Face& piece : pieces) {
        for (const Vec4& point : piece.winding) {
            const float d = Dot4(plane, point);
            if (d < lowest)
                lowest = d;
            if (d > highest)
                highest = d;
        }
    }
    if (lowest > -ON_EPSILON) {
        if (highest < ON_EPSILON && !InsideLiesInFront(pieces, plane, planes))
            back = std::move(pieces);
        else
            front = std::move(pieces);
        return;
    }
    if (highest < ON_EPSILON) {
        back = std::move(pieces);
        return;
    }

    // The brush straddles the plane: only pieces that are not wholly on
    // one side are cut (a piece on the plane, or without points, goes both
    // ways).
    const Plane backPlane = Negate(plane);
    for (Face& piece : pieces) {
        bool hasFront = false, hasBack = false;
        for (const Vec4& point : piece.winding) {
            const float d = Dot4(plane, point);
            hasFront = hasFront || d >= ON_EPSILON;
            hasBack = hasBack || d <= -ON_EPSILON;
        }
        if (hasFront && !hasBack) {
            front.Append(std::move(piece));
        } else if (hasBack && !hasFront) {
            back.Append(std::move(piece));
        } else {
            Face cut;
            cut.side = piece.side;
            CopyWinding(cut.winding, piece.winding);
            ClipWinding(cut.winding, plane);
            ClipWinding(piece.winding, backPlane);
            front.Append(std::move(cut));
            back.Append(std::move(piece));
        }
    }
    pieces.Release();
}

void CBSPBrushFilter::VisitSplit(_CBSPSplitNode* node)
{
    Array<Face> frontPieces, backPieces;
    PartitionBrushPieces(pieces, tree->PlaneOf(node->planeIndex), tree->mapStore->planes, frontPieces, backPieces);
    // Back below front on the stack: the front side is visited first.
    if (backPieces.count > 0)
        PushPieces(pending, node->back.get(), backPieces);
    if (frontPieces.count > 0)
        PushPieces(pending, node->front.get(), frontPieces);
}

void CBSPBrushFilter::VisitLeaf(_CBSPLeafNode* leaf)
{
    // Every brush is listed where it lies, for the engine to collide with
    // it; only a structural one that fills space makes the leaf opaque.
    if (opaque && (leaf->flags & LEAF_OPAQUE) == 0) {
        leaf->flags |= LEAF_OPAQUE;
        ++newlyOpaque;
    }
    leaf->brushes.Append(brush);
    pieces.Release();
}

void MarkOpaqueLeafs(Context& ctx, _CBSPTree& tree)
{
    CBSPBrushFilter filter;
    filter.tree = &tree;
    int32_t total = 0;
    for (const std::unique_ptr<FaceList>& brush : tree.brushes) {
        if (!brush)
            continue;
        filter.brush = brush.get();
        filter.newlyOpaque = 0;
        filter.opaque = SealsSpace(*brush);
        CopyBrushFaces(*brush, filter.pieces);
        if (tree.root) {
            tree.root->Dispatch(filter);
            while (filter.pending.count > 0) {
                BrushPiecesEntry& entry = filter.pending.Last();
                _CBSPNode* node = entry.node;
                filter.pieces = std::move(entry.pieces);
                --filter.pending.count;
                node->Dispatch(filter);
            }
        }
        filter.pieces.Release();
        total += filter.newlyOpaque;
    }
    ctx.log.Print(LOG_PROGRESS, "%*d leafs marked opaque.", ctx.countWidth, total);
}

void CBSPFaceClipper::VisitSplit(_CBSPSplitNode* node)
{
    Winding& back = piece.winding;
    AssignPoints(front, back);
    // A face lies on its own plane whatever its points say: there it goes
    // down both sides whole, or, when its brush leaves its inside open or
    // is no part of the tree, only down its outside, behind its
    // inward-facing plane.
    const bool outsideOnly = ShowsOutsideOnly(*face);
    if (node->planeIndex != face->side->planeIndex) {
        const Plane& plane = tree->PlaneOf(node->planeIndex);
        if (outsideOnly && LiesOnOpposite(back, plane, tree->PlaneOf(face->side->planeIndex))) {
            ClearWinding(back);
        } else {
            ClipWinding(front, plane);
            ClipWinding(back, Negate(plane));
        }
    } else if (outsideOnly) {
        ClearWinding(front);
    }
    if (back.count > 0)
        PushPiece(pending, node->back.get(), back);
    if (front.count > 0)
        PushPiece(pending, node->front.get(), front);
}

void CBSPFaceClipper::VisitLeaf(_CBSPLeafNode* leaf)
{
    if ((leaf->flags & LEAF_REACHED) == 0)
        return;
    leaf->faces.Append(face);
    if (rebuildWindings)
        AddPointsToConvexHull(*ctx, piece.winding, face->winding, tree->PlaneOf(face->side->planeIndex));
}

void FilterFaceIntoTree(Context& ctx, Face& face, CBSPFaceClipper& clipper, _CBSPTree& tree, bool rebuildWindings)
{
    assert(face.side);
    clipper.ctx = &ctx;
    clipper.tree = &tree;
    clipper.face = &face;
    clipper.rebuildWindings = rebuildWindings;
    clipper.piece.side = face.side;
    AssignPoints(clipper.piece.winding, face.winding);
    if (rebuildWindings)
        ClearWinding(face.winding);
    if (!tree.root)
        return;

    clipper.pending.count = 0;
    tree.root->Dispatch(clipper);
    while (clipper.pending.count > 0) {
        FacePieceEntry& entry = clipper.pending.Last();
        _CBSPNode* node = entry.node;
        std::swap(clipper.piece.winding, entry.piece);
        --clipper.pending.count;
        node->Dispatch(clipper);
    }
}

bool MarkVisibleFaces(Context& ctx, _CBSPTree& tree, bool rebuildWindings)
{
    const int32_t faceCount = tree.faces.count;
    CBSPFaceClipper clipper;
    int32_t visible = 0;
    for (int32_t i = 0; i < faceCount; ++i) {
        Face& face = *tree.faces[i];
        FilterFaceIntoTree(ctx, face, clipper, tree, rebuildWindings);
        if (face.winding.count > 0)
            ++visible;
    }
    ctx.log.Print(LOG_PROGRESS, "%*d faces visible.", ctx.countWidth, visible);
    return visible > 0;
}
