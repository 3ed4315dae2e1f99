/*
 * Cuts from each drawn detail face the parts that other space-filling detail brushes cover, then
 * sends what is left down the BSP tree. PlaceDetailFaces makes two passes: the first gathers the
 * box and planes of the covering brushes, the second takes each face through the covers its box
 * meets, with SubtractBrush turning one list of pieces into the next. Each surviving piece becomes
 * a new Face in tree.detailPieces and is then filtered. Brush planes face inward throughout, so a
 * positive distance means the inner side.
 */
#include "orvalt/portals/detailfaces.h"

#include <memory>
#include <utility>

#include "common/log.h"
#include "orvalt/map/shadertable.h"
#include "orvalt/portals/visiblefaces.h"

namespace {

// An opaque detail brush that may hide the faces of others.
struct Cover {
    int32_t brush = -1;
    Vec4 mins, maxs;
    Array<Plane> planes;
};

// Only widens: the caller runs ClearBounds first, and can then add several windings to one box.
void WidenBounds(const Winding& winding, Vec4& mins, Vec4& maxs)
{
    for (const Vec4& point : winding) {
        mins = Min(mins, point);
        maxs = Max(maxs, point);
    }
}

// Boxes that touch count: a face on a side of another brush is covered.
bool BoundsMeet(const Vec4& amins, const Vec4& amaxs, const Vec4& bmins, const Vec4& bmaxs)
{
    for (int i = 0; i < 3; ++i)
        if (amins[i] > bmaxs[i] + ON_EPSILON || bmins[i] > amaxs[i] + ON_EPSILON)
            return false;
    return true;
}

void DistanceRange(const Winding& winding, const Plane& plane, float& lowest, float& highest)
{
    lowest = BOUNDS_SENTINEL;
    highest = -BOUNDS_SENTINEL;
    for (const Vec4& point : winding) {
        const float d = Dot4(plane, point);
        if (d < lowest)
            lowest = d;
        // Not an else: the first point has to replace both sentinels.
        if (d > highest)
            highest = d;
    }
}

bool FacesSameWay(const Plane& a, const Plane& b) { return a.x * b.x + a.y * b.y + a.z * b.z > 0.0f; }

// True when the winding lies wholly outside the side `plane` (the brush is
// in front of its planes): behind it, or on it facing the same way.
bool OutsideOf(const Winding& winding, const Plane& own, const Plane& plane)
{
    float lowest, highest;
    DistanceRange(winding, plane, lowest, highest);
    if (highest >= ON_EPSILON)
        return false;
    // Here no point is in front. If all lie on the plane, direction decides: were flush faces that
    // face the same way to count as covered, each brush would remove the other's and the overlap
    // would vanish from both.
    return lowest <= -ON_EPSILON || FacesSameWay(own, plane);
}

void AppendWinding(Array<Winding>& list, Winding& winding)
{
    list.SetCount(list.count + 1);
    // The swap leaves the caller's winding with whatever the new slot held, so its points must not
    // be read afterwards.
    std::swap(list.Last(), winding);
}

}  // namespace

void SubtractBrush(const Winding& piece, const Plane& own, const Plane* planes, int32_t planeCount,
                   Array<Winding>& outside)
{
    Winding rest;
    CopyWinding(rest, piece);
    // Tests every side before any cut, so that a piece the brush misses is kept whole and not
    // split along planes that merely pass through it.
    for (int32_t i = 0; i < planeCount; ++i) {
        if (OutsideOf(rest, own, planes[i])) {
            AppendWinding(outside, rest);
            return;
        }
    }
    // Each side cuts off what lies behind it and hands the remainder to the next. With a face from
    // x = 0 to 64 and a brush from x = 32 to 96, the side at 32 sees distances -32 to 32 and
    // splits off 0 to 32 as outside; the side at 96 sees 32 to 64 and cuts nothing.
    for (int32_t i = 0; i < planeCount; ++i) {
        if (OutsideOf(rest, own, planes[i])) {
            AppendWinding(outside, rest);
            return;
        }
        float lowest, highest;
        DistanceRange(rest, planes[i], lowest, highest);
        if (lowest > -ON_EPSILON)
            continue;  // in front of this side, or on it facing the brush
        // ClipWinding leaves a polygon beyond its limit uncut: rather draw
        // it whole than lose what it shows.
        if (rest.count > MAX_CLIP_POINTS) {
            AppendWinding(outside, rest);
            return;
        }
        Winding inside;
        SplitWinding(rest, planes[i], inside);
        if (rest.count >= 3)
            AppendWinding(outside, rest);
        std::swap(rest, inside);
        if (rest.count < 3)
            return;
    }
    // What is left lies inside the brush.
}

void PlaceDetailFaces(Context& ctx, _CBSPTree& tree)
{
    const MapStore& map = *tree.mapStore;
    const PlaneTable& planes = map.planes;

    // Complete before any face is cut, because a face can be hidden by a brush that comes later in
    // the list.
    Array<Cover> covers;
    for (int32_t b = 0; b < tree.brushes.count; ++b) {
        const FaceList* brush = tree.brushes.items[b].get();
        const Face* first = brush ? FirstFace(*brush) : nullptr;
        if (first == nullptr || !first->detail || !FillsSpace(*brush))
            continue;
        covers.SetCount(covers.count + 1);
        Cover& cover = covers.Last();
        cover.brush = b;
        ClearBounds(cover.mins, cover.maxs);
        for (const std::unique_ptr<Face>& face : *brush) {
            if (!face)
                continue;
            WidenBounds(face->winding, cover.mins, cover.maxs);
            // Taken from every face present, drawn or not and even without points, since all the
            // sides together bound the volume.
            cover.planes.Append(planes.planes[face->side->planeIndex]);
        }
    }

    CBSPFaceClipper clipper;
    Array<Winding> pieces, next;
    bool anyDrawn = false;
    int32_t placed = 0;
    for (int32_t b = 0; b < tree.brushes.count; ++b) {
        const FaceList* brush = tree.brushes.items[b].get();
        const Face* first = brush ? FirstFace(*brush) : nullptr;
        if (first == nullptr || !first->detail)
            continue;
        for (const std::unique_ptr<Face>& face : *brush) {
            if (!face || face->winding.count < 3 || !IsDrawn(map, *face))
                continue;
            anyDrawn = true;
            const Plane& own = planes.planes[face->side->planeIndex];
            // The box of the whole face also encloses every piece cut from it, so it serves for
            // all covers.
            Vec4 mins, maxs;
            ClearBounds(mins, maxs);
            WidenBounds(face->winding, mins, maxs);
            pieces.count = 0;
            pieces.SetCount(1);
            CopyWinding(pieces.items[0], face->winding);
            for (const Cover& cover : covers) {
                if (cover.brush == b || !BoundsMeet(mins, maxs, cover.mins, cover.maxs))
                    continue;
                // SubtractBrush appends, so pieces from the previous cover must go first.
                next.count = 0;
                for (const Winding& piece : pieces)
                    SubtractBrush(piece, own, cover.planes.items, cover.planes.count, next);
                std::swap(pieces, next);
                if (pieces.count == 0)
                    break;
            }
            for (Winding& piece : pieces) {
                tree.detailPieces.SetCount(tree.detailPieces.count + 1);
                std::unique_ptr<Face>& placedFace = tree.detailPieces.Last();
                placedFace = std::make_unique<Face>();
                placedFace->side = face->side;
                placedFace->openInside = face->openInside;
                placedFace->detail = true;
                std::swap(placedFace->winding, piece);
                FilterFaceIntoTree(ctx, *placedFace, clipper, tree, true);
                // A piece that filtering leaves with fewer than 3 points stays in detailPieces but
                // is not counted.
                if (placedFace->winding.count >= 3)
                    ++placed;
            }
        }
    }
    if (anyDrawn)
        ctx.log.Print(LOG_PROGRESS, "%*d detail surfaces.", ctx.countWidth, placed);
}
