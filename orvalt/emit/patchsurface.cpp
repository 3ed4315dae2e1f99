/*
 * Writes a curve patch as a surface record plus its control points as vertices, row by row.
 * EmitPatchSurface fills the record first, while the lump ends still give the starting positions,
 * then asks PatchNormal for a normal at each grid point. The surface's own normal stays zero,
 * since the direction varies over the grid.
 */
#include "orvalt/emit/patchsurface.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace {

const Vec4& At(const MapPatch& patch, int32_t g, int32_t k) { return patch.points.items[k * patch.width + g].position; }

}  // namespace

Vec4 PatchNormal(const MapPatch& patch, int32_t g, int32_t k)
{
    // An inner point uses its neighbours on both sides; at an edge the missing one is replaced by
    // the point itself. For a width of 3, column 0 spans 0 to 1 and column 1 spans 0 to 2.
    const int32_t g0 = g > 0 ? g - 1 : g, g1 = g + 1 < patch.width ? g + 1 : g;
    const int32_t k0 = k > 0 ? k - 1 : k, k1 = k + 1 < patch.height ? k + 1 : k;
    const Vec4 alongRow = Sub(At(patch, g1, k), At(patch, g0, k));
    const Vec4 alongColumn = Sub(At(patch, g, k1), At(patch, g, k0));
    // The operand order picks the side: rows running along +x and columns along +y give a normal
    // of (0, 0, -1).
    const Vec4 n = Cross(alongColumn, alongRow);
    // Exact square root in double: the normal must not depend on the
    // processor's reciprocal estimate, and large grids must not overflow.
    const double length = std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                                    static_cast<double>(n.z) * n.z);
    // Written as a negation so that a NaN length is caught as well. A grid one point wide has no
    // difference along the row, so it ends here too.
    if (!(length > 0.0) || !std::isfinite(length))
        return MakeVec4(0.0f, 0.0f, 1.0f, 0.0f);
    return MakeVec4(static_cast<float>(n.x / length), static_cast<float>(n.y / length),
                    static_cast<float>(n.z / length), 0.0f);
}

int32_t EmitPatchSurface(LumpStore& lumps, const MapStore& map, const MapPatch& patch)
{
    const int32_t w = patch.width, h = patch.height;
    assert(w > 0 && h > 0 && patch.points.count == w * h);

    BSPSurface surface;
    std::memset(&surface, 0, sizeof surface);
    surface.textureIndex = FindOrAddTexture(lumps.textures, map.textures.textures[patch.textureIndex]);
    surface.fogIndex = -1;
    surface.surfaceType = SURFACE_PATCH;
    surface.firstVertex = lumps.vertices.count;
    surface.numVertices = w * h;
    surface.firstIndex = lumps.indexes.count;
    surface.numIndexes = 0;
    surface.lightmapIndex = 0;
    // Engines group curves for level of detail by the grid's bounds, which
    // they read from the two lightmap vectors.
    Vec4 mins = patch.points.items[0].position;
    Vec4 maxs = mins;
    WidenByPatch(patch, mins, maxs);
    for (int i = 0; i < 3; ++i) {
        surface.lightmapVecs[0][i] = mins[i];
        surface.lightmapVecs[1][i] = maxs[i];
    }
    surface.patchWidth = w;
    surface.patchHeight = h;
    const int32_t index = lumps.surfaces.Append(surface);

    lumps.vertices.Grow(lumps.vertices.count + w * h);
    for (int32_t k = 0; k < h; ++k) {
        for (int32_t g = 0; g < w; ++g) {
            const PatchPoint& point = patch.points.items[k * w + g];
            BSPVertex vertex;
            std::memset(&vertex, 0, sizeof vertex);
            vertex.position[0] = point.position.x;
            vertex.position[1] = point.position.y;
            vertex.position[2] = point.position.z;
            vertex.texCoord[0] = point.s;
            vertex.texCoord[1] = point.t;
            const Vec4 normal = PatchNormal(patch, g, k);
            vertex.normal[0] = normal.x;
            vertex.normal[1] = normal.y;
            vertex.normal[2] = normal.z;
            std::memset(vertex.color, 255, sizeof vertex.color);
            lumps.vertices.Append(vertex);
        }
    }
    return index;
}
