// Decoration models: the game never spawns a misc_model entity, so the
// triangles of the model it names are baked into the world. Each model
// surface is placed as the game places entities (scale, then rotation,
// then translation) and kept as one triangle soup in world space; like a
// patch it never takes part in the tree, the portals or the flood.
#pragma once

#include <cstdint>
#include <vector>

#include "common/context.h"
#include "common/geometry.h"

struct MapEntity;
struct MapStore;
struct MD3Model;

struct ModelVertex {
    Vec4 position;  // w = 1
    Vec4 normal;    // unit length, w = 0
    float s = 0.0f;
    float t = 0.0f;
};

struct ModelSurface {
    int32_t entity = -1;        // the misc_model's entity number
    int32_t textureIndex = -1;  // into the map store's TextureTable
    std::vector<ModelVertex> vertices;
    std::vector<int32_t> indexes;  // three per triangle, into `vertices`
    Vec4 mins, maxs;               // of the vertices, w = 1
};

// Where and how an entity puts its model: its "origin", the game's axes of
// its "angles" (pitch, yaw, roll in degrees; "angle" is the yaw alone) and
// its "modelscale_vec" (three factors) or "modelscale" (one for all). A
// model point v lands at origin + sx v.x forward + sy v.y left + sz v.z up.
struct ModelPlacement {
    Vec4 origin;
    Vec4 forward, left, up;  // w = 0
    Vec4 scale;              // w = 0
};
ModelPlacement PlacementOf(const MapEntity& entity);
// The game's axes for pitch, yaw and roll in degrees: yaw turns about +Z,
// pitch about +Y with a positive pitch looking down, roll about +X.
void AnglesToAxes(float pitch, float yaw, float roll, Vec4& forward, Vec4& left, Vec4& up);

// The surfaces of frame `frame` of `model`, placed; each surface's shader
// index is `textureIndices[i]` (one per model surface, -1 to leave the
// surface out), and surfaces without triangles are left out. False when a
// placed point or normal is no finite number; `out` then holds what it
// held before.
bool PlaceModel(const MD3Model& model, int32_t frame, const ModelPlacement& placement,
                const std::vector<int32_t>& textureIndices, int32_t entity, std::vector<ModelSurface>& out);

// Reads the model of every misc_model entity from the game's files and
// fills map.modelSurfaces, with the shaders' texture records in the map's
// table. A model that cannot be had (no "model" key, a format other than
// MD3, no such file, a file that is no valid MD3, no such "_frame") is
// named with its entity and skipped; without game data the entities are
// counted in one line. Logs "N models from map, T triangles." when any was
// placed.
void PlaceMiscModels(Context& ctx, MapStore& map);
