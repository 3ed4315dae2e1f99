/*
 * Copies a placed model surface into the lumps. The surface record is appended first, with ranges
 * that start at the current ends of the vertex and index lumps; the vertices and indexes then fill
 * exactly those ranges, so nothing else may be appended to either lump in between.
 */
#include "orvalt/emit/modelsurface.h"

#include <cassert>
#include <cstring>

int32_t EmitModelSurface(LumpStore& lumps, const MapStore& map, const ModelSurface& model)
{
    assert(!model.vertices.empty() && !model.indexes.empty());
    const int32_t vertexCount = static_cast<int32_t>(model.vertices.size());
    const int32_t indexCount = static_cast<int32_t>(model.indexes.size());

    BSPSurface surface;
    std::memset(&surface, 0, sizeof surface);
    surface.textureIndex = FindOrAddTexture(lumps.textures, map.textures.textures[model.textureIndex]);
    surface.fogIndex = -1;
    surface.surfaceType = SURFACE_TRIANGLE_SOUP;
    surface.firstVertex = lumps.vertices.count;
    surface.numVertices = vertexCount;
    surface.firstIndex = lumps.indexes.count;
    surface.numIndexes = indexCount;
    // No lightmap: the engine lights the soup by its vertex colours.
    surface.lightmapIndex = -1;
    const int32_t index = lumps.surfaces.Append(surface);

    lumps.vertices.Grow(lumps.vertices.count + vertexCount);
    for (const ModelVertex& v : model.vertices) {
        BSPVertex vertex;
        std::memset(&vertex, 0, sizeof vertex);
        vertex.position[0] = v.position.x;
        vertex.position[1] = v.position.y;
        vertex.position[2] = v.position.z;
        // These coordinates are taken as they are, not divided by the image size as a brush face's
        // are.
        vertex.texCoord[0] = v.s;
        vertex.texCoord[1] = v.t;
        vertex.normal[0] = v.normal.x;
        vertex.normal[1] = v.normal.y;
        vertex.normal[2] = v.normal.z;
        std::memset(vertex.color, 255, sizeof vertex.color);
        lumps.vertices.Append(vertex);
    }
    lumps.indexes.Grow(lumps.indexes.count + indexCount);
    // The indexes go out unchanged, with no firstVertex added, just as the fans of planar surfaces
    // start from 0.
    for (int32_t i : model.indexes)
        lumps.indexes.Append(i);
    return index;
}
