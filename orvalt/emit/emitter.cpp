/*
 * Turns the compiled tree into records appended to the lumps. EmitWorld takes one pending child at
 * a time off a stack, sets parentNode and childSide, and dispatches, which lands in EmitNode or
 * EmitLeaf through the visitor methods. EmitNode queues two more children, while EmitLeaf writes
 * the surfaces and brushes it lists, with tables in the emitter making shared ones come out once.
 * EmitSubmodel adds one model per call without those tables, and relies on the tree and lumps
 * pointers that EmitWorld stored.
 */
#include "orvalt/emit/emitter.h"

#include <cassert>
#include <cstring>

#include "orvalt/emit/modelsurface.h"
#include "orvalt/emit/patchsurface.h"
#include "orvalt/map/brushside.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/shadertable.h"

namespace {

void StoreBounds(int32_t mins[3], int32_t maxs[3], const _CBSPNode& node)
{
    for (int i = 0; i < 3; ++i) {
        mins[i] = TruncateToInt32(node.mins[i]);
        maxs[i] = TruncateToInt32(node.maxs[i]);
    }
}

// Fills a slot of a parent that is already appended. Slot 0 is the front child and slot 1 the
// back; a value of zero or more names a node, a negative one a leaf.
void SetChild(LumpStore& lumps, int32_t parent, int32_t side, int32_t value)
{
    assert(parent >= 0 && parent < lumps.nodes.count);
    assert(side == 0 || side == 1);
    lumps.nodes[parent].children[side] = value;
}

bool HasPolygon(const Face* face) { return face != nullptr && face->winding.count >= 3; }

// EmitLeaf and both passes of EmitSubmodel share this test; the counts EmitSubmodel makes ahead
// match what it emits only because of that.
bool MakesSurface(const MapStore& map, const Face* face) { return HasPolygon(face) && IsDrawn(map, *face); }

bool HasAnyPoints(const FaceList& brush)
{
    for (const std::unique_ptr<Face>& face : brush)
        if (face != nullptr && face->winding.count > 0)
            return true;
    return false;
}

// The map and the lumps keep separate texture tables, so a side's textureIndex is good only for
// the map's. The texture is fetched there and its place in the lump table returned.
int32_t LumpTextureIndex(LumpStore& lumps, const MapStore& map, const BrushSide& side)
{
    return FindOrAddTexture(lumps.textures, map.textures.textures[side.textureIndex]);
}

// The bounds of the whole solid. Windings cut down to their visible parts
// no longer show it, so then every side's polygon is rebuilt exactly as the
// brush's faces were first made: the base winding clipped by every other
// side, in side order. Windings still as they were first made are those
// very polygons and give the same bounds.
void FullBrushBounds(const MapStore& map, const FaceList& brush, BrushWindings windings, Winding& scratch,
                     Vec4& mins, Vec4& maxs)
{
    ClearBounds(mins, maxs);
    if (windings == BrushWindings::AsBuilt) {
        for (const std::unique_ptr<Face>& face : brush) {
            if (face == nullptr)
                continue;
            for (const Vec4& point : face->winding) {
                mins = Min(mins, point);
                maxs = Max(maxs, point);
            }
        }
        return;
    }
    const PlaneTable& planes = map.planes;
    Array<Plane> others;
    others.Grow(brush.count);
    for (int32_t j = 0; j < brush.count; ++j) {
        if (brush[j] == nullptr)
            continue;
        // A side is clipped by the others but not by its own plane, hence k != j. A null entry has
        // no side to give a plane, so it neither clips nor gets a polygon.
        others.count = 0;
        for (int32_t k = 0; k < brush.count; ++k)
            if (k != j && brush[k] != nullptr)
                others.Append(planes.planes[brush[k]->side->planeIndex]);
        ClippedBaseWinding(planes.planes[brush[j]->side->planeIndex], others.items, others.count, scratch);
        for (const Vec4& point : scratch) {
            mins = Min(mins, point);
            maxs = Max(maxs, point);
        }
    }
    ClearWinding(scratch);
}

}  // namespace

void CBSPEmitter::VisitSplit(_CBSPSplitNode* node) { EmitNode(*this, node); }

void CBSPEmitter::VisitLeaf(_CBSPLeafNode* node) { EmitLeaf(*this, node); }

// Must run before any EmitSubmodel and on lumps without surfaces or brushes, since model 0 claims
// both lumps from index 0 to their end. A tree without a root still gets its patches and its
// model.
void EmitWorld(_CBSPTree& tree, LumpStore& lumps, CBSPEmitter& emitter)
{
    assert(tree.mapStore != nullptr);
    emitter.tree = &tree;
    emitter.lumps = &lumps;
    emitter.parentNode = -1;
    emitter.childSide = 0;
    emitter.pending.clear();
    MapStore& map = *tree.mapStore;
    const Array<MapPatch>* worldPatches = map.entities.count > 0 ? &map.entities[0].patches : nullptr;
    emitter.patchToSurface.assign(worldPatches ? static_cast<size_t>(worldPatches->count) : 0, -1);
    emitter.modelToSurface.assign(map.modelSurfaces.size(), -1);
    if (tree.root) {
        emitter.pending.push_back({tree.root.get(), -1, 0});
        while (!emitter.pending.empty()) {
            // Copied before the pop, because the dispatch pushes new children and may move the
            // vector's storage.
            CBSPEmitter::PendingChild next = emitter.pending.back();
            emitter.pending.pop_back();
            emitter.parentNode = next.parent;
            emitter.childSide = next.side;
            next.node->Dispatch(emitter);
        }
    }

    // Patches that no leaf lists still belong to the world model.
    Vec4 mins = tree.mins, maxs = tree.maxs;
    if (worldPatches) {
        for (int32_t i = 0; i < worldPatches->count; ++i) {
            if (emitter.patchToSurface[static_cast<size_t>(i)] == -1)
                emitter.patchToSurface[static_cast<size_t>(i)] = EmitPatchSurface(lumps, map, worldPatches->items[i]);
            WidenByPatch(worldPatches->items[i], mins, maxs);
        }
    }
    for (size_t i = 0; i < map.modelSurfaces.size(); ++i) {
        // A model surface that no leaf listed was not emitted, so it must not stretch the world
        // model's bounds either.
        if (emitter.modelToSurface[i] == -1)
            continue;
        mins = Min(mins, map.modelSurfaces[i].mins);
        maxs = Max(maxs, map.modelSurfaces[i].maxs);
    }

    if (map.entities.count > 0)
        WriteEntityText(lumps.entityText, map.entities[0]);

    BSPModel model;
    std::memset(&model, 0, sizeof model);
    for (int i = 0; i < 3; ++i) {
        model.mins[i] = mins[i];
        model.maxs[i] = maxs[i];
    }
    model.firstSurface = 0;
    model.numSurfaces = lumps.surfaces.count;
    model.firstBrush = 0;
    model.numBrushes = lumps.brushes.count;
    lumps.models.Append(model);
}

// Appends first to learn its own index n, which goes into the parent's slot and into both queued
// children. The root has parent -1 and is linked from no slot.
void EmitNode(CBSPEmitter& emitter, _CBSPSplitNode* node)
{
    LumpStore& lumps = *emitter.lumps;
    BSPNode record;
    std::memset(&record, 0, sizeof record);
    int32_t n = lumps.nodes.Append(record);
    if (emitter.parentNode != -1)
        SetChild(lumps, emitter.parentNode, emitter.childSide, n);

    // Taken after the append, since growing the lump may move its records. No other node is
    // appended while this reference is in use, as the children are only queued.
    BSPNode& out = lumps.nodes[n];
    out.planeIndex = FindOrAddPlane(lumps.planes, emitter.tree->PlaneOf(node->planeIndex));
    StoreBounds(out.mins, out.maxs, *node);

    // Popped in reverse: the front subtree is emitted before the back one.
    assert(node->front != nullptr && node->back != nullptr);
    // With the root as node 0 and two split children, the front one is popped next and becomes
    // node 1; the back one gets its number only when the whole front subtree is done.
    emitter.pending.push_back({node->back.get(), n, 1});
    emitter.pending.push_back({node->front.get(), n, 0});
}

void EmitLeaf(CBSPEmitter& emitter, _CBSPLeafNode* leaf)
{
    LumpStore& lumps = *emitter.lumps;
    const MapStore& map = *emitter.tree->mapStore;
    BSPLeaf record;
    std::memset(&record, 0, sizeof record);
    int32_t l = lumps.leafs.Append(record);
    // The complement keeps leaf references below zero: leaf 0 is stored as -1 and leaf 5 as -6, so
    // leaf 0 cannot be mistaken for node 0.
    if (emitter.parentNode != -1)
        SetChild(lumps, emitter.parentNode, emitter.childSide, ~l);

    // Only other lumps grow below, so the record stays where it is.
    BSPLeaf& out = lumps.leafs[l];
    // An opaque leaf belongs to no cluster or area, which -1 records; other leafs take over the
    // tree's leafNumber and share area 0.
    if (leaf->flags & LEAF_OPAQUE) {
        out.cluster = -1;
        out.area = -1;
    } else {
        out.cluster = leaf->leafNumber;
        out.area = 0;
    }
    StoreBounds(out.mins, out.maxs, *leaf);

    // The leaf's list is one contiguous run starting here. The emit calls below add to other lumps
    // but not to leafSurfaces, so the run is not broken.
    int32_t firstLeafSurface = lumps.leafSurfaces.count;
    int32_t numLeafSurfaces = 0;
    for (const Face* face : leaf->faces) {
        // A face without area cannot be drawn; it never becomes a surface.
        if (!MakesSurface(map, face))
            continue;
        // A face not seen before is entered with -1, and an old entry is found as it stands, so a
        // face listed in several leafs is emitted once but referenced from each of them.
        auto found = emitter.faceToSurface.try_emplace(face, -1).first;
        if (found->second == -1)
            found->second = EmitSurface(lumps, map, *face);
        lumps.leafSurfaces.Append(found->second);
        ++numLeafSurfaces;
    }
    // World patches after the faces, in patch order; each becomes one
    // surface at its first reference, as a face does.
    for (int32_t patch : leaf->patches) {
        int32_t& surface = emitter.patchToSurface[static_cast<size_t>(patch)];
        if (surface == -1)
            surface = EmitPatchSurface(lumps, map, map.entities[0].patches[patch]);
        lumps.leafSurfaces.Append(surface);
        ++numLeafSurfaces;
    }
    // Model surfaces last, in surface order, each emitted at its first
    // reference.
    for (int32_t model : leaf->models) {
        int32_t& surface = emitter.modelToSurface[static_cast<size_t>(model)];
        if (surface == -1)
            surface = EmitModelSurface(lumps, map, map.modelSurfaces[static_cast<size_t>(model)]);
        lumps.leafSurfaces.Append(surface);
        ++numLeafSurfaces;
    }

    int32_t firstLeafBrush = lumps.leafBrushes.count;
    int32_t numLeafBrushes = 0;
    for (const FaceList* brush : leaf->brushes) {
        // A brush whose windings have all been cut away is left out of this leaf's list.
        if (brush == nullptr || !HasAnyPoints(*brush))
            continue;
        auto found = emitter.brushToIndex.try_emplace(brush, -1).first;
        if (found->second == -1)
            found->second = EmitBrush(lumps, map, *brush, BrushWindings::CutDown, emitter.scratch);
        lumps.leafBrushes.Append(found->second);
        ++numLeafBrushes;
    }

    out.firstLeafSurface = firstLeafSurface;
    out.numLeafSurfaces = numLeafSurfaces;
    out.firstLeafBrush = firstLeafBrush;
    out.numLeafBrushes = numLeafBrushes;
}

int32_t EmitSurface(LumpStore& lumps, const MapStore& map, const Face& face)
{
    assert(face.side != nullptr);
    const BrushSide& side = *face.side;
    const Winding& winding = face.winding;
    const int32_t n = winding.count;
    assert(n >= 3);

    BSPSurface surface;
    std::memset(&surface, 0, sizeof surface);
    const Texture& texture = map.textures.textures[side.textureIndex];
    surface.textureIndex = FindOrAddTexture(lumps.textures, texture);
    surface.fogIndex = -1;
    surface.surfaceType = 1;
    surface.firstVertex = lumps.vertices.count;
    surface.numVertices = n;
    surface.firstIndex = lumps.indexes.count;
    // A polygon of n points makes a fan of n - 2 triangles: a square with 4 points takes 6
    // indexes.
    surface.numIndexes = 3 * (n - 2);
    surface.lightmapIndex = 0;
    // Side planes face into the brush; the surface is seen from outside.
    const Plane& plane = map.planes.planes[side.planeIndex];
    surface.normal[0] = -plane.x;
    surface.normal[1] = -plane.y;
    surface.normal[2] = -plane.z;
    int32_t index = lumps.surfaces.Append(surface);

    const float width = static_cast<float>(texture.width);
    const float height = static_cast<float>(texture.height);
    lumps.vertices.Grow(lumps.vertices.count + n);
    for (const Vec4& p : winding) {
        BSPVertex vertex;
        std::memset(&vertex, 0, sizeof vertex);
        // With w at 1 the dot product adds the offset held in w of each texture vector. For S (1,
        // 0, 0, 16), x = 112 and width 128, the coordinate is (112 + 16) / 128 = 1.
        Vec4 point = MakeVec4(p.x, p.y, p.z, 1.0f);
        vertex.position[0] = p.x;
        vertex.position[1] = p.y;
        vertex.position[2] = p.z;
        vertex.texCoord[0] = Dot4(side.textureS, point) / width;
        vertex.texCoord[1] = Dot4(side.textureT, point) / height;
        std::memcpy(vertex.normal, surface.normal, sizeof vertex.normal);
        std::memset(vertex.color, 255, sizeof vertex.color);
        lumps.vertices.Append(vertex);
    }

    lumps.indexes.Grow(lumps.indexes.count + 3 * (n - 2));
    // Each triangle joins point 0 to two neighbours: for four points 0 1 2, then 0 2 3. The
    // numbers count from firstVertex, not from the start of the vertex lump.
    for (int32_t i = 1; i + 1 < n; ++i) {
        lumps.indexes.Append(0);
        lumps.indexes.Append(i);
        lumps.indexes.Append(i + 1);
    }
    return index;
}

// Writes the sides as one run, six bounding sides and then one per face, and appends the brush
// record last, when the run's length is known. A plain box thus gets 12 sides, even though its
// faces lie on the bounding planes.
int32_t EmitBrush(LumpStore& lumps, const MapStore& map, const FaceList& brush, BrushWindings windings,
                  Winding& scratch)
{
    const Face* first = FirstFace(brush);
    assert(first != nullptr);

    BSPBrush record;
    std::memset(&record, 0, sizeof record);
    record.firstSide = lumps.brushSides.count;
    // The engine takes a brush's contents from its texture record: the
    // first side's texture, with the contents of every side.
    const Texture& firstTexture = map.textures.textures[first->side->textureIndex];
    Texture brushTexture;
    brushTexture.name = MakeView(firstTexture.name.data, firstTexture.name.length, firstTexture.name.capacity);
    brushTexture.surfaceFlags = firstTexture.surfaceFlags;
    brushTexture.contentFlags = firstTexture.contentFlags;
    brushTexture.width = firstTexture.width;
    brushTexture.height = firstTexture.height;
    // Bits add up over the sides: one detail side and one solid side give both. CombinedContents
    // then drops the solid bit if any side is a hint. The surface flags gathered here serve only
    // that test; the record keeps those of the first side.
    uint32_t contents = 0, surfaces = 0;
    for (const std::unique_ptr<Face>& face : brush) {
        if (face == nullptr)
            continue;
        const Texture& texture = map.textures.textures[face->side->textureIndex];
        contents |= static_cast<uint32_t>(texture.contentFlags);
        surfaces |= static_cast<uint32_t>(texture.surfaceFlags);
    }
    brushTexture.contentFlags = CombinedContents(contents, surfaces);
    record.textureIndex = FindOrAddTexture(lumps.textures, brushTexture);

    Vec4 mins, maxs;
    FullBrushBounds(map, brush, windings, scratch, mins, maxs);

    // Engines reading this format take the first six sides as the brush's
    // axis-aligned bounds, in this order, whatever else the brush lists.
    const Plane axial[6] = {
        MakeVec4(-1.0f, 0.0f, 0.0f, mins.x), MakeVec4(1.0f, 0.0f, 0.0f, -maxs.x),
        MakeVec4(0.0f, -1.0f, 0.0f, mins.y), MakeVec4(0.0f, 1.0f, 0.0f, -maxs.y),
        MakeVec4(0.0f, 0.0f, -1.0f, mins.z), MakeVec4(0.0f, 0.0f, 1.0f, -maxs.z),
    };
    // A plane's w is the negated distance, so a point on it gives n . p + w = 0. With mins.x = -64
    // the first plane is (-1, 0, 0, -64), and x = -64 gives 64 - 64 = 0, while points further in
    // come out negative.
    for (const Plane& plane : axial) {
        BSPBrushSide side;
        side.planeIndex = FindOrAddPlane(lumps.planes, plane);
        side.textureIndex = record.textureIndex;
        lumps.brushSides.Append(side);
    }

    // Every side of the solid follows, facing out of the brush.
    for (const std::unique_ptr<Face>& face : brush) {
        if (face == nullptr)
            continue;
        BSPBrushSide side;
        side.planeIndex = FindOrAddPlane(lumps.planes, Negate(map.planes.planes[face->side->planeIndex]));
        side.textureIndex = LumpTextureIndex(lumps, map, *face->side);
        lumps.brushSides.Append(side);
    }
    record.numSides = lumps.brushSides.count - record.firstSide;
    return lumps.brushes.Append(record);
}

// The model record goes in before its surfaces and brushes do, so their numbers are counted ahead
// with the very tests the emit loops use. A test changed in one place must change in the other, or
// the model's ranges would be off.
void EmitSubmodel(_CBSPLeafNode* node, CBSPEmitter& emitter, const MapEntity& entity)
{
    assert(node != nullptr && emitter.lumps != nullptr && emitter.tree != nullptr);
    LumpStore& lumps = *emitter.lumps;
    const MapStore& map = *emitter.tree->mapStore;

    BSPModel model;
    std::memset(&model, 0, sizeof model);
    for (int i = 0; i < 3; ++i) {
        model.mins[i] = node->mins[i];
        model.maxs[i] = node->maxs[i];
    }
    model.firstSurface = lumps.surfaces.count;
    model.firstBrush = lumps.brushes.count;
    for (const Face* face : node->faces)
        if (MakesSurface(map, face))
            ++model.numSurfaces;
    model.numSurfaces += node->patches.count;
    for (const FaceList* brush : node->brushes)
        if (brush != nullptr && FirstFace(*brush) != nullptr)
            ++model.numBrushes;
    lumps.models.Append(model);

    // A submodel's surfaces and brushes are its own: no sharing lookups.
    for (const Face* face : node->faces)
        if (MakesSurface(map, face))
            EmitSurface(lumps, map, *face);
    for (int32_t patch : node->patches)
        EmitPatchSurface(lumps, map, entity.patches[patch]);
    // Submodel windings are still whole, so their points give the bounds directly and scratch is
    // passed on but not used.
    for (const FaceList* brush : node->brushes)
        if (brush != nullptr && FirstFace(*brush) != nullptr)
            EmitBrush(lumps, map, *brush, BrushWindings::AsBuilt, emitter.scratch);
}
