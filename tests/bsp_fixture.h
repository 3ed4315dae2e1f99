// Tiny worlds for the BSP tests, filled straight into a MapStore so the
// tree code is tested without the parser.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/cstring.h"
#include "common/geometry.h"
#include "orvalt/map/mapstore.h"

inline Vec4 P(float x, float y, float z) { return MakeVec4(x, y, z, 1.0f); }

inline int32_t AddTexture(MapStore& map, const char* name, int32_t surfaceFlags = 0)
{
    Texture texture;
    texture.name = MakeOwningCopy(name);
    texture.surfaceFlags = surfaceFlags;
    return FindOrAddTexture(map.textures, texture);
}

// The plane through `point` with the given (not necessarily unit) normal,
// in the table's form: unit normal, negated distance.
inline Plane PlaneThrough(const Vec4& normal, const Vec4& point)
{
    Vec4 n = normal;
    n.w = 0.0f;
    Plane plane = Normalize(n);
    plane.w = -(plane.x * point.x + plane.y * point.y + plane.z * point.z);
    return plane;
}

// A brush from planes whose normals point into it.
inline MapBrush& AddBrush(MapStore& map, MapEntity& entity, std::initializer_list<Plane> planes, int32_t texture = 0)
{
    entity.brushes.SetCount(entity.brushes.count + 1);
    MapBrush& brush = entity.brushes.Last();
    brush.sides.count = 0;
    for (const Plane& plane : planes) {
        BrushSide side;
        side.planeIndex = FindOrAddPlane(map.planes, plane);
        side.textureIndex = texture;
        brush.sides.Append(side);
    }
    return brush;
}

// Side order -x, +x, -y, +y, -z, +z.
inline MapBrush& AddBox(MapStore& map, MapEntity& entity, const Vec4& lo, const Vec4& hi, int32_t texture = 0)
{
    return AddBrush(map, entity,
                    {MakeVec4(1, 0, 0, -lo.x), MakeVec4(-1, 0, 0, hi.x), MakeVec4(0, 1, 0, -lo.y),
                     MakeVec4(0, -1, 0, hi.y), MakeVec4(0, 0, 1, -lo.z), MakeVec4(0, 0, -1, hi.z)},
                    texture);
}

// A square prism turned by `angle` about z around (cx, cy), from z0 to
// a top that slopes along x: five planes none of which is axial but the
// floor.
inline MapBrush& AddSlantedPillar(MapStore& map, MapEntity& entity, float cx, float cy, float half, float angle,
                                  float z0, float z1, int32_t texture = 0)
{
    Vec4 corners[4];
    for (int i = 0; i < 4; ++i) {
        const float a = angle + static_cast<float>(i) * 1.5707963f + 0.7853982f;
        corners[i] = P(cx + half * 1.4142135f * std::cos(a), cy + half * 1.4142135f * std::sin(a), z0);
    }
    Plane sides[4];
    for (int i = 0; i < 4; ++i) {
        const Vec4& a = corners[i];
        const Vec4& b = corners[(i + 1) % 4];
        // Inward: the edge direction turned left about +z.
        sides[i] = PlaneThrough(MakeVec4(-(b.y - a.y), b.x - a.x, 0, 0), a);
    }
    const Plane floor = MakeVec4(0, 0, 1, -z0);
    const Plane top = PlaneThrough(MakeVec4(-0.25f, 0, -1, 0), P(cx, cy, z1));
    return AddBrush(map, entity, {sides[0], sides[1], sides[2], sides[3], floor, top}, texture);
}

// A map with a world entity.
struct TestMap {
    MapStore store;

    TestMap()
    {
        store.entities.SetCount(1);
        AddTexture(store, "base/wall");
    }
    MapEntity& World() { return store.entities[0]; }
    MapEntity& AddEntity()
    {
        store.entities.SetCount(store.entities.count + 1);
        return store.entities.Last();
    }
};
