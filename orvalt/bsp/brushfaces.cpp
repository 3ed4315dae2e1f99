/*
 * Turns the world's brushes into faces and picks out those that shape the tree.
 * CollectWorldBrushes has BuildBrushFaces make one face per side, marks each face from its brush's
 * contents and copies those that SplitsTree accepts. The face lists in tree.brushes own the faces
 * and tree.faces only points at them; the copies carry their own windings for the tree builder to
 * cut.
 */
#include "orvalt/bsp/brushfaces.h"

#include <cassert>
#include <utility>

#include "common/log.h"
#include "orvalt/map/brushside.h"
#include "orvalt/map/shadertable.h"

void BuildBrushFaces(FaceList& faceList, const MapBrush& brush, const PlaneTable& planes)
{
    const int32_t sideCount = brush.sides.count;
    faceList.ReserveExactly(sideCount);
    faceList.count = sideCount;
    // One buffer serves every side: it has room for sideCount planes, and a side needs sideCount -
    // 1 of them. For a box with six sides, each winding is clipped by the other five planes.
    Array<Plane> others;
    others.Grow(sideCount);
    for (int32_t j = 0; j < sideCount; ++j) {
        std::unique_ptr<Face>& face = faceList.items[j];
        face = std::make_unique<Face>();
        // A pointer into the map's brush, so the brush's side array must stay in place as long as
        // the faces are used.
        face->side = &brush.sides.items[j];
        const int32_t own = brush.sides.items[j].planeIndex;
        assert(own >= 0 && own < planes.planes.count);
        others.count = 0;
        for (int32_t k = 0; k < sideCount; ++k) {
            if (k == j)
                continue;
            const int32_t other = brush.sides.items[k].planeIndex;
            assert(other >= 0 && other < planes.planes.count);
            others.Append(planes.planes.items[other]);
        }
        ClippedBaseWinding(planes.planes.items[own], others.items, others.count, face->winding);
    }
}

bool SplitsTree(const MapStore& map, const Face& face)
{
    if (face.detail)
        return false;
    const uint32_t flags = static_cast<uint32_t>(map.textures.textures[face.side->textureIndex].surfaceFlags);
    // The skip flag counts only together with an open inside: a skip face of an opaque structural
    // brush still splits.
    return !face.openInside || (flags & SURF_SKIP) == 0;
}

bool CollectWorldBrushes(Context& ctx, _CBSPTree& tree, Array<Face>& copies)
{
    assert(tree.mapStore);
    const MapStore& map = *tree.mapStore;
    // Both refusals come before anything is added, so on false the tree and the copies are
    // unchanged.
    if (map.entities.count == 0) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Map has no entities");
        return false;
    }
    const MapEntity& world = map.entities.items[0];
    const int32_t brushCount = world.brushes.count;
    if (brushCount == 0) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Worldspawn has no geometry");
        return false;
    }

    // New brushes go behind those already there: with 3 present and 5 new, they take places 3 to
    // 7.
    const int32_t first = tree.brushes.count;
    tree.brushes.SetCount(first + brushCount);
    // Room for eight faces a brush; more is grown as needed. The guard
    // only matters for absurd counts, where the guess must not overflow.
    const int32_t guess = brushCount <= (INT32_MAX - 8) / 8 ? 8 * brushCount : brushCount;
    tree.faces.Grow(tree.faces.count + guess);
    copies.Grow(copies.count + guess);

    for (int32_t i = 0; i < brushCount; ++i) {
        tree.brushes.items[first + i] = std::make_unique<FaceList>();
        FaceList* list = tree.brushes.items[first + i].get();
        BuildBrushFaces(*list, world.brushes.items[i], map.planes);
        const int32_t contents = BrushContents(map, world.brushes.items[i]);
        const bool opaque = IsOpaqueContents(contents);
        const bool structural = IsStructuralContents(contents);
        for (int32_t j = 0; j < list->count; ++j) {
            Face* face = list->items[j].get();
            // Both marks must be set before SplitsTree is asked, since it reads them.
            face->openInside = !opaque;
            face->detail = !structural;
            if (!structural)
                continue;
            tree.faces.Append(face);
            if (!SplitsTree(map, *face))
                continue;
            GrowFaceArray(copies, copies.count + 1);
            Face& copy = copies.items[copies.count++];
            copy.side = face->side;
            CopyWinding(copy.winding, face->winding);
        }
    }

    ctx.log.Print(LOG_PROGRESS, "%*d brushes from map.", ctx.countWidth, static_cast<int>(tree.brushes.count));
    // Counts the copies, so detail faces and skip faces of open brushes are not in this number.
    ctx.log.Print(LOG_PROGRESS, "%*d faces from map.", ctx.countWidth, static_cast<int>(copies.count));
    // Patches are no part of the tree; the line only tells they were read.
    int64_t patchCount = 0;
    for (const MapEntity& entity : map.entities)
        patchCount += entity.patches.count;
    if (patchCount > 0)
        ctx.log.Print(LOG_PROGRESS, "%*lld patches from map.", ctx.countWidth, static_cast<long long>(patchCount));
    return true;
}
