/*
 * Builds the faces of one brush entity and gathers them in a single leaf, with no splitting and no
 * tree. Each brush gets a heap-allocated face list; the leaf keeps plain pointers to the lists and
 * to their faces, while its box grows over every winding point and then over the patches. The
 * returned Submodel owns the lists, so the leaf's pointers hold only as long as it lives.
 */
#include "orvalt/bsp/submodel.h"

#include <cassert>

#include "common/log.h"
#include "orvalt/bsp/bspbuilder.h"
#include "orvalt/bsp/brushfaces.h"

Submodel CompileSubmodel(Context& /*ctx*/, const MapEntity& entity, const PlaneTable& planes)
{
    Submodel model;
    const int32_t brushCount = entity.brushes.count;
    const int32_t patchCount = entity.patches.count;
    // An entity made of patches alone is still a model a game can spawn.
    if (brushCount == 0 && patchCount == 0)
        return model;

    model.leaf = std::make_unique<_CBSPLeafNode>();
    _CBSPLeafNode* leaf = model.leaf.get();
    leaf->flags = LEAF_NONE;
    leaf->brushes.ReserveExactly(brushCount);
    // The count is set ahead because the loop below fills the slots by index; the patch list
    // further down raises its count entry by entry instead.
    leaf->brushes.count = brushCount;
    // As for the tree, the start values take part in the box.
    ClearBounds(leaf->mins, leaf->maxs);

    int64_t sideTotal = 0;
    for (int32_t i = 0; i < brushCount; ++i)
        sideTotal += entity.brushes.items[i].sides.count;
    // Summed in 64 bits and checked so that the cast cannot overflow; the faces themselves come in
    // by Append below.
    if (sideTotal <= INT32_MAX - 8)
        leaf->faces.Grow(static_cast<int32_t>(sideTotal));

    model.brushes.ReserveExactly(brushCount);
    for (int32_t i = 0; i < brushCount; ++i) {
        model.brushes.Append(std::make_unique<FaceList>());
        FaceList* list = model.brushes.Last().get();
        leaf->brushes.items[i] = list;
        BuildBrushFaces(*list, entity.brushes.items[i], planes);
        for (int32_t j = 0; j < list->count; ++j) {
            Face* face = list->items[j].get();
            leaf->faces.Append(face);
            for (int32_t p = 0; p < face->winding.count; ++p) {
                leaf->mins = Min(leaf->mins, face->winding.items[p]);
                leaf->maxs = Max(leaf->maxs, face->winding.items[p]);
            }
        }
    }

    leaf->patches.ReserveExactly(patchCount);
    for (int32_t i = 0; i < patchCount; ++i) {
        leaf->patches.items[leaf->patches.count++] = i;
        WidenByPatch(entity.patches.items[i], leaf->mins, leaf->maxs);
    }

    return model;
}
