/*
 * Rehangs each brush entity that has an origin brush on that brush's centre. ApplyOriginBrushes
 * finds the brush by its contents, takes its centre from the face polygons, drops the origin
 * brushes, then shifts the remaining sides and patch points and writes the "origin" key. The
 * centre has to be read before the brush list is rebuilt, since the brush it comes from is dropped
 * there.
 */
#include "orvalt/map/originbrush.h"

#include <cstdio>
#include <utility>

#include "orvalt/map/brushside.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/shadertable.h"

namespace {

bool IsOriginBrush(const MapStore& map, const MapBrush& brush)
{
    return (static_cast<uint32_t>(BrushContents(map, brush)) & CONTENTS_ORIGIN) != 0;
}

// The middle of the brush's bounds, from its sides' polygons.
Vec4 BrushCentre(const MapStore& map, const MapBrush& brush)
{
    Vec4 mins, maxs;
    ClearBounds(mins, maxs);
    Array<Plane> others;
    Winding winding;
    for (int32_t j = 0; j < brush.sides.count; ++j) {
        others.count = 0;
        for (int32_t k = 0; k < brush.sides.count; ++k)
            if (k != j)
                others.Append(map.planes.planes[brush.sides[k].planeIndex]);
        ClippedBaseWinding(map.planes.planes[brush.sides[j].planeIndex], others.items, others.count, winding);
        for (const Vec4& point : winding) {
            mins = Min(mins, point);
            maxs = Max(maxs, point);
        }
    }
    // No polygon had a point, so the bounds are still inverted; the zero centre then leaves the
    // geometry where it is.
    if (mins.x > maxs.x)
        return MakeVec4(0.0f, 0.0f, 0.0f, 1.0f);
    return MakeVec4((mins.x + maxs.x) * 0.5f, (mins.y + maxs.y) * 0.5f, (mins.z + maxs.z) * 0.5f, 1.0f);
}

// A side moved by -centre: the same points satisfy the moved plane once
// moved, and the texture offsets take up the move so that the texture
// stays on the points it covered.
void MoveSide(PlaneTable& planes, BrushSide& side, const Vec4& centre)
{
    // This is a copy: other sides may share the plane index, so the moved plane gets its own
    // lookup. A plane holds n.p + w = 0, so x = 64 is (1, 0, 0, -64); with a centre at x = 48 its
    // w becomes -16, which is x = 16.
    Plane plane = planes.planes[side.planeIndex];
    plane.w += plane.x * centre.x + plane.y * centre.y + plane.z * centre.z;
    side.planeIndex = FindOrAddPlane(planes, plane);
    side.textureS.w += side.textureS.x * centre.x + side.textureS.y * centre.y + side.textureS.z * centre.z;
    side.textureT.w += side.textureT.x * centre.x + side.textureT.y * centre.y + side.textureT.z * centre.z;
}

}  // namespace

void ApplyOriginBrushes(Context& ctx, MapStore& map)
{
    (void)ctx;
    // Entity 0 is the world and keeps its coordinates.
    for (int32_t e = 1; e < map.entities.count; ++e) {
        MapEntity& entity = map.entities[e];
        int32_t found = -1;
        for (int32_t b = 0; b < entity.brushes.count && found < 0; ++b)
            if (IsOriginBrush(map, entity.brushes[b]))
                found = b;
        if (found < 0)
            continue;
        const Vec4 centre = BrushCentre(map, entity.brushes[found]);

        Array<MapBrush> kept;
        // Later origin brushes go too, though only the first one set the centre.
        for (MapBrush& brush : entity.brushes)
            if (!IsOriginBrush(map, brush))
                kept.Append(std::move(brush));
        entity.brushes = std::move(kept);
        for (MapBrush& brush : entity.brushes)
            for (BrushSide& side : brush.sides)
                MoveSide(map.planes, side, centre);
        for (MapPatch& patch : entity.patches)
            for (PatchPoint& point : patch.points) {
                point.position.x -= centre.x;
                point.position.y -= centre.y;
                point.position.z -= centre.z;
            }

        char text[96];
        std::snprintf(text, sizeof text, "%g %g %g", centre.x, centre.y, centre.z);
        CString key = MakeOwningCopy("origin");
        CString value = MakeOwningCopy(text);
        SetKeyValue(entity, key, value);
    }
}
