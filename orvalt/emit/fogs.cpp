/*
 * Writes fog records for world brushes and afterwards assigns surfaces to them, in two steps.
 * EmitFogVolumes goes through the tree's world brushes, reuses or creates each fog brush's record
 * through the emitter's brushToIndex, and notes the brush numbers in fogBrushes.
 * MarkFoggedSurfaces later tests surface vertices against the planes of those brushes and stores
 * the position in fogBrushes as the fog index, so that list must stay in step with the FOGS lump.
 */
#include "orvalt/emit/fogs.h"

#include <cassert>
#include <cstring>

#include "orvalt/map/brushside.h"
#include "orvalt/map/shadertable.h"

namespace {

bool IsFogTexture(const Texture& texture)
{
    return (static_cast<uint32_t>(texture.contentFlags) & CONTENTS_FOG) != 0;
}

// The side the fog is seen through, counted among the brush's sides as
// written (six bounding sides first): the one fog side of a brush whose
// other sides are tools, or -1 when the fog shows on every side.
int32_t VisibleSide(const MapStore& map, const FaceList& brush)
{
    // Null faces are passed over without counting, as EmitBrush does, so the side numbers agree.
    // If the third face present is the only fog side, last is 2 and the result is 8.
    int32_t fogSides = 0, sides = 0, last = -1;
    for (const std::unique_ptr<Face>& face : brush) {
        if (face == nullptr)
            continue;
        if (IsFogTexture(map.textures.textures[face->side->textureIndex])) {
            ++fogSides;
            last = sides;
        }
        ++sides;
    }
    return fogSides == 1 && sides > 1 ? 6 + last : -1;
}

// A point may lie almost ON_EPSILON outside a plane and still count, so a surface on the brush's
// own boundary is held by it.
bool InsideBrush(const MapStore& map, const MapBrush& brush, const float position[3])
{
    const Vec4 point = MakeVec4(position[0], position[1], position[2], 1.0f);
    // Side planes face into the brush.
    for (const BrushSide& side : brush.sides)
        if (Dot4(map.planes.planes[side.planeIndex], point) <= -ON_EPSILON)
            return false;
    return true;
}

}  // namespace

void EmitFogVolumes(CBSPEmitter& emitter, LumpStore& lumps)
{
    assert(emitter.tree != nullptr && emitter.tree->mapStore != nullptr);
    const MapStore& map = *emitter.tree->mapStore;
    if (map.entities.count == 0)
        return;
    const MapEntity& world = map.entities[0];
    const _CBSPTree& tree = *emitter.tree;
    std::vector<int32_t>& fogBrushes = emitter.fogBrushes;
    fogBrushes.clear();
    const int32_t brushesBefore = lumps.brushes.count;
    for (int32_t i = 0; i < world.brushes.count && i < tree.brushes.count; ++i) {
        const FaceList* brush = tree.brushes[i].get();
        if (brush == nullptr || brush->count == 0)
            continue;
        if ((static_cast<uint32_t>(BrushContents(map, world.brushes[i])) & CONTENTS_FOG) == 0)
            continue;
        const Face* fogFace = nullptr;
        bool anyFace = false;
        for (const std::unique_ptr<Face>& face : *brush) {
            if (face == nullptr)
                continue;
            anyFace = true;
            if (!fogFace && IsFogTexture(map.textures.textures[face->side->textureIndex]))
                fogFace = face.get();
        }
        // The contents come from all sides as parsed, while a face may be null; a brush whose fog
        // sides have no face offers no shader name and gets no record.
        if (!anyFace || !fogFace)
            continue;
        auto found = emitter.brushToIndex.try_emplace(brush, -1).first;
        if (found->second == -1)
            found->second = EmitBrush(lumps, map, *brush, BrushWindings::CutDown, emitter.scratch);

        BSPFog fog;
        std::memset(&fog, 0, sizeof fog);
        const CString& name = map.textures.textures[fogFace->side->textureIndex].name;
        static const char kPrefix[] = "textures/";
        constexpr int32_t prefixLength = static_cast<int32_t>(sizeof kPrefix) - 1;
        std::memcpy(fog.shader, kPrefix, prefixLength);
        // The prefix takes 9 of the 63 characters, which leaves 54 for the name; a longer one is
        // cut, and the cleared record supplies the terminating zero.
        const int32_t length = name.length < 63 - prefixLength ? name.length : 63 - prefixLength;
        if (length > 0)
            std::memcpy(fog.shader + prefixLength, name.data, static_cast<size_t>(length));
        fog.brushIndex = found->second;
        fog.visibleSide = VisibleSide(map, *brush);
        lumps.fogs.Append(fog);
        fogBrushes.push_back(i);
    }
    // EmitWorld has already counted model 0's brushes. The new ones follow directly after them, so
    // a larger count is enough, provided no submodel has been emitted in between.
    if (lumps.brushes.count != brushesBefore && lumps.models.count > 0)
        lumps.models[0].numBrushes = lumps.brushes.count - lumps.models[0].firstBrush;
}

void MarkFoggedSurfaces(const CBSPEmitter& emitter, LumpStore& lumps)
{
    const std::vector<int32_t>& fogBrushes = emitter.fogBrushes;
    if (fogBrushes.empty())
        return;
    const MapStore& map = *emitter.tree->mapStore;
    const MapEntity& world = map.entities[0];
    // A surface belongs to the first fog that holds all its points.
    for (BSPSurface& surface : lumps.surfaces) {
        // Without this test a surface with no vertices would keep inside true and land in fog 0.
        if (surface.numVertices <= 0)
            continue;
        for (int32_t f = 0; f < static_cast<int32_t>(fogBrushes.size()); ++f) {
            const MapBrush& brush = world.brushes[fogBrushes[static_cast<size_t>(f)]];
            bool inside = true;
            for (int32_t v = 0; v < surface.numVertices && inside; ++v)
                inside = InsideBrush(map, brush, lumps.vertices[surface.firstVertex + v].position);
            if (inside) {
                surface.fogIndex = f;
                break;
            }
        }
    }
}
