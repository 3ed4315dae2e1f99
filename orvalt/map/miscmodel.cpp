/*
 * Turns the misc_model entities of a parsed map into world-space triangle surfaces.
 * PlaceMiscModels runs the whole job after parsing: it collects the entities, loads each model
 * file through a cache, picks the frame and the texture of each surface, and has PlaceModel append
 * the transformed geometry to map.modelSurfaces. Texture records go into the map's own texture
 * table, so the surfaces carry indices into that table. An entity that cannot be placed is logged
 * and passed over, and the rest still go through.
 */
#include "orvalt/map/miscmodel.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "common/log.h"
#include "orvalt/map/gamefiles.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"
#include "orvalt/map/md3model.h"
#include "orvalt/map/shadertable.h"

namespace {

// A CString without data becomes an empty string, so callers need no null test of their own.
std::string Text(const CString& s) { return s.data ? std::string(s.data, static_cast<size_t>(s.length)) : std::string(); }

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which a plain char above 127 may be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare() stops at the end of a shorter text, which then simply compares unequal.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A name without the extension of its last path component: model files
// name their shaders by the image ("torch1.tga"), the engine looks the
// shader up without it.
std::string WithoutExtension(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory: "models/v1.2/torch" stays whole, while
    // "models/v1.2/torch.tga" loses ".tga". Only '/' counts as a separator, so backslashes must be
    // converted beforehand.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name;
    return name.substr(0, dot);
}

// Lower-cased and with its dot, so "lamp.MD3" gives ".md3"; empty for a name without an extension.
std::string Extension(const std::string& name)
{
    const std::string stem = WithoutExtension(name);
    return Lower(name.substr(stem.size()));
}

std::string ForwardSlashes(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

float Radians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * (M_PI / 180.0)); }

// The shader a model surface is drawn with: the model's own, or what the
// entity's "_remap" pairs ("old;new", "*" for any) put in its place, the
// first pair that matches winning.
std::string ShaderFor(const MapEntity& entity, const std::string& stored)
{
    const std::string own = WithoutExtension(ForwardSlashes(stored));
    // Pairs are tried in the order their keys were first set, so a "*" pair hides the ones after
    // it. Any key that begins with "_remap" takes part, which lets one entity hold several under
    // different keys.
    for (const KeyValue& pair : entity.pairs) {
        if (!StartsWith(Lower(Text(pair.key)), "_remap"))
            continue;
        const std::string value = Text(pair.value);
        const size_t semicolon = value.find(';');
        // A pair with no semicolon, or with nothing after it, is ignored, and the search goes on
        // with the next one.
        if (semicolon == std::string::npos || semicolon + 1 >= value.size())
            continue;
        const std::string old = value.substr(0, semicolon);
        // Both sides are compared without case, extension or slash direction:
        // "Models\Lamp.TGA;textures/base/light.tga" matches a stored "models/lamp.jpg" and yields
        // "textures/base/light".
        if (old == "*" || Lower(WithoutExtension(ForwardSlashes(old))) == Lower(own))
            return WithoutExtension(ForwardSlashes(value.substr(semicolon + 1)));
    }
    return own;
}

// The texture record of a model shader: a name under textures/ is kept as
// the map's textures are (and shares their records), any other name goes
// into the file whole.
int32_t ModelTexture(MapStore& map, const std::string& shader)
{
    // An empty table stands in when the map has no game data; the lookup then takes the same path.
    static const ShaderTable noScripts;
    const ShaderInfo* info = FindShader(map.game ? map.game->shaders : noScripts, shader);
    std::string name = shader;
    Texture texture;
    texture.fullName = !StartsWith(Lower(shader), "textures/");
    // Cuts the nine characters of "textures/": "textures/base/wall" is stored as "base/wall" with
    // fullName false, whereas "models/lamp" is stored as it is with fullName true.
    if (!texture.fullName)
        name = shader.substr(9);
    texture.name = MakeOwningCopy(name.c_str());
    // Without a script entry the shader counts as solid with no surface flags. These flags are
    // part of a texture's identity in FindOrAddTexture, so they must be set before that call.
    texture.contentFlags = info ? info->contentFlags : static_cast<int32_t>(CONTENTS_SOLID);
    texture.surfaceFlags = info ? info->surfaceFlags : 0;
    return FindOrAddTexture(map.textures, texture);
}

// One cache entry per model file. Failures are kept too: `found` false means the file could not be
// read, `valid` false that its bytes were rejected, with the reason in `why` for every entity that
// names the file.
struct LoadedModel {
    bool found = false;
    bool valid = false;
    MD3Model model;
    std::string why;
};

// What a log line needs to point at an entity: its index in map.entities and its origin as written
// in the map.
struct EntityNames {
    int32_t number;
    std::string origin;
};

void Skip(Context& ctx, const EntityNames& entity, const std::string& model, const std::string& why)
{
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Entity %d (misc_model) at (%s): model %s %s; skipped.",
                  static_cast<int>(entity.number), entity.origin.c_str(), model.c_str(), why.c_str());
}

// "_frame" as an integer; false for text that is no integer of int32 range.
bool FrameOf(const MapEntity& entity, int32_t& frame)
{
    // A missing key means frame 0 and counts as success. The caller still has to test the result
    // against the model's frame count.
    frame = 0;
    const CString* value = GetKeyValue(entity, "_frame");
    if (!value)
        return true;
    const std::string text = Text(*value);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would be
    // taken for this call's.
    errno = 0;
    const long read = std::strtol(text.c_str(), &end, 10);
    // Rejects text without digits and text with anything after them, such as "2b". ERANGE covers a
    // 32-bit long, the two comparisons a 64-bit one.
    if (end == text.c_str() || *end != 0 || errno == ERANGE || read < INT32_MIN || read > INT32_MAX)
        return false;
    frame = static_cast<int32_t>(read);
    return true;
}

}  // namespace

void AnglesToAxes(float pitch, float yaw, float roll, Vec4& forward, Vec4& left, Vec4& up)
{
    // Double precision, so that a right angle gives axes that are exactly
    // zero where they should be once narrowed.
    const double p = Radians(pitch), y = Radians(yaw), r = Radians(roll);
    const double sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y);
    const double sr = std::sin(r), cr = std::cos(r);
    auto axis = [](double x, double yy, double z) {
        return MakeVec4(static_cast<float>(x), static_cast<float>(yy), static_cast<float>(z), 0.0f);
    };
    // The axes are the images of the model's x, y and z directions, with roll applied first, then
    // pitch, then yaw. All angles zero give the identity; a positive pitch tips the forward axis
    // down, since its z is -sin(pitch).
    forward = axis(cp * cy, cp * sy, -sp);
    left = axis(sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp);
    up = axis(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
}

// Reads the keys into a placement that is usable whatever is missing: origin at zero, scale 1, no
// rotation.
ModelPlacement PlacementOf(const MapEntity& entity)
{
    ModelPlacement placement;
    float v[3] = {0.0f, 0.0f, 0.0f};
    const CString* origin = GetKeyValue(entity, "origin");
    if (origin)
        ParseVector(*origin, v);
    placement.origin = MakeVec4(v[0], v[1], v[2], 1.0f);

    float scale[3] = {1.0f, 1.0f, 1.0f};
    const CString* scaleVec = GetKeyValue(entity, "modelscale_vec");
    const CString* scaleOne = GetKeyValue(entity, "modelscale");
    float read[3] = {0.0f, 0.0f, 0.0f};
    // The vector form counts only with all three numbers. With modelscale_vec "2 2" and modelscale
    // "0.5" the second branch runs and the scale is 0.5 on every axis.
    if (scaleVec && ParseVector(*scaleVec, read) == 3) {
        for (int i = 0; i < 3; ++i)
            scale[i] = read[i];
    } else if (scaleOne && ParseVector(*scaleOne, read) >= 1) {
        for (float& s : scale)
            s = read[0];
    }
    placement.scale = MakeVec4(scale[0], scale[1], scale[2], 0.0f);

    float angles[3] = {0.0f, 0.0f, 0.0f};
    const CString* anglesKey = GetKeyValue(entity, "angles");
    const CString* angleKey = GetKeyValue(entity, "angle");
    // A present "angles" key wins even if no number can be read from it; "angle" sets the yaw
    // alone.
    if (anglesKey) {
        ParseVector(*anglesKey, angles);
    } else if (angleKey) {
        float yaw[3] = {0.0f, 0.0f, 0.0f};
        if (ParseVector(*angleKey, yaw) >= 1)
            angles[1] = yaw[0];
    }
    AnglesToAxes(angles[0], angles[1], angles[2], placement.forward, placement.left, placement.up);
    return placement;
}

// Appends one ModelSurface for each drawable surface, or nothing at all when it returns false.
// `frame` must lie in 0 to numFrames - 1, because it is used unchecked to index the vertex data.
// `textureIndices` runs parallel to model.surfaces; a negative or missing entry leaves that
// surface out.
bool PlaceModel(const MD3Model& model, int32_t frame, const ModelPlacement& placement,
                const std::vector<int32_t>& textureIndices, int32_t entity, std::vector<ModelSurface>& out)
{
    const size_t before = out.size();
    const float sx = placement.scale.x, sy = placement.scale.y, sz = placement.scale.z;
    // Normals go through the inverse transpose of the scaling, taken here
    // as its cofactors so that a zero factor divides nothing; a mirroring
    // scale turns the normals and the triangles' winding round as well.
    const double determinant = static_cast<double>(sx) * sy * sz;
    const float mirror = determinant < 0.0 ? -1.0f : 1.0f;
    // A scale of (2, 1, 1) gives factors (1, 2, 2), the direction of (1/2, 1, 1), as a stretched
    // surface needs. A scale of (-1, 1, 1) has determinant -1 and gives (-1, 1, 1), turning only
    // the x component.
    const float nx = sy * sz * mirror, ny = sx * sz * mirror, nz = sx * sy * mirror;
    for (size_t i = 0; i < model.surfaces.size(); ++i) {
        const MD3Surface& surface = model.surfaces[i];
        if (i >= textureIndices.size() || textureIndices[i] < 0 || surface.indexes.empty() || surface.numVerts == 0)
            continue;
        ModelSurface placed;
        placed.entity = entity;
        placed.textureIndex = textureIndices[i];
        ClearBounds(placed.mins, placed.maxs);
        placed.vertices.resize(static_cast<size_t>(surface.numVerts));
        bool finite = true;
        for (int32_t v = 0; v < surface.numVerts; ++v) {
            // Frames follow one another, four values per vertex: frame 2 of a 10-vertex surface
            // has vertex 3 at (2 * 10 + 3) * 4 = 92. The cast comes first so that the product is
            // taken in size_t.
            const int16_t* xyzn = &surface.xyzNormals[(static_cast<size_t>(frame) * surface.numVerts + v) * 4];
            const float x = xyzn[0] * MD3_XYZ_SCALE * sx, y = xyzn[1] * MD3_XYZ_SCALE * sy,
                        z = xyzn[2] * MD3_XYZ_SCALE * sz;
            ModelVertex& vertex = placed.vertices[static_cast<size_t>(v)];
            // Scaling has already been applied along the model's own axes; rotation comes next and
            // the origin last.
            vertex.position = Add(Add(Add(placement.origin, Scale(placement.forward, x)), Scale(placement.left, y)),
                                  Scale(placement.up, z));
            float n[3];
            UnpackMD3Normal(xyzn[3], n);
            const Vec4 turned = Add(Add(Scale(placement.forward, n[0] * nx), Scale(placement.left, n[1] * ny)),
                                    Scale(placement.up, n[2] * nz));
            const float length = Dot4(turned, turned);
            // `length` is the squared length. It is zero when zero scale factors cancel the
            // normal, for example a y normal under scale (0, 1, 1); the merely rotated normal is
            // used then, as a zero vector has no direction to normalize.
            vertex.normal = length > 0.0f ? Normalize(turned)
                                          : Add(Add(Scale(placement.forward, n[0]), Scale(placement.left, n[1])),
                                                Scale(placement.up, n[2]));
            vertex.s = surface.texCoords[static_cast<size_t>(v) * 2];
            vertex.t = surface.texCoords[static_cast<size_t>(v) * 2 + 1];
            finite = finite && IsFiniteVec(vertex.position) && IsFiniteVec(vertex.normal);
            placed.mins = Min(placed.mins, vertex.position);
            placed.maxs = Max(placed.maxs, vertex.position);
        }
        if (!finite) {
            // Takes back the surfaces of this model that were already appended, so that no model
            // is placed in part.
            out.resize(before);
            return false;
        }
        placed.indexes = surface.indexes;
        // A mirrored triangle 0, 1, 2 becomes 0, 2, 1, which keeps its winding in step with the
        // turned normals.
        if (mirror < 0.0f)
            for (size_t t = 0; t + 2 < placed.indexes.size(); t += 3)
                std::swap(placed.indexes[t + 1], placed.indexes[t + 2]);
        out.push_back(std::move(placed));
    }
    return true;
}

void PlaceMiscModels(Context& ctx, MapStore& map)
{
    // Cleared before any early return, so a repeated call replaces the earlier surfaces instead of
    // adding to them.
    map.modelSurfaces.clear();
    std::vector<int32_t> entities;
    // Starts at 1: entity 0, the world in this map format, is never taken for a model.
    for (int32_t i = 1; i < map.entities.count; ++i) {
        const CString* classname = GetKeyValue(map.entities[i], "classname");
        if (classname && TextEquals(*classname, "misc_model"))
            entities.push_back(i);
    }
    if (entities.empty())
        return;
    if (!map.game) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE,
                      "%d misc_model entities skipped: no game data to read their models from (--game).",
                      static_cast<int>(entities.size()));
        return;
    }

    int32_t placedModels = 0;
    int64_t triangles = 0;
    std::vector<uint8_t> bytes;
    std::unordered_map<std::string, LoadedModel> models;
    for (int32_t number : entities) {
        const MapEntity& entity = map.entities[number];
        const CString* originKey = GetKeyValue(entity, "origin");
        const EntityNames names{number, originKey ? Text(*originKey) : std::string("0 0 0")};
        const CString* modelKey = GetKeyValue(entity, "model");
        const std::string path = modelKey ? ForwardSlashes(Text(*modelKey)) : std::string();
        if (path.empty()) {
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "Entity %d (misc_model) at (%s): no model named; skipped.",
                          static_cast<int>(number), names.origin.c_str());
            continue;
        }
        // ReadMD3 would refuse other formats too, but testing the name first spares the read and
        // gives a clearer message.
        if (Extension(path) != ".md3") {
            Skip(ctx, names, path, "is not an MD3 file, the one model format read here");
            continue;
        }
        // Maps place the same lamp or torch many times: each file is
        // read once (the game finds files whatever their case).
        auto [loaded, isNew] = models.try_emplace(Lower(path));
        LoadedModel& load = loaded->second;
        if (isNew) {
            // `bytes` is one buffer reused for every file; that works because ReadMD3 copies what
            // it keeps.
            load.found = ReadGameFile(map.game->files, path, bytes);
            load.valid = load.found && ReadMD3(bytes.data(), bytes.size(), load.model, load.why);
        }
        if (!load.found) {
            Skip(ctx, names, path, "is not in the game data");
            continue;
        }
        if (!load.valid) {
            Skip(ctx, names, path, "is no valid MD3 file (" + load.why + ")");
            continue;
        }
        const MD3Model& model = load.model;
        int32_t frame = 0;
        // ReadMD3 has ensured at least one frame, so frame 0, the default, passes here for every
        // valid model.
        if (!FrameOf(entity, frame) || frame < 0 || frame >= model.numFrames) {
            const CString* frameKey = GetKeyValue(entity, "_frame");
            Skip(ctx, names, path,
                 "has no frame \"" + (frameKey ? Text(*frameKey) : std::string()) + "\" (frames 0 to " +
                     std::to_string(model.numFrames - 1) + ")");
            continue;
        }
        std::vector<int32_t> textures;
        for (const MD3Surface& surface : model.surfaces) {
            // A surface that names no shader gets the engine's stand-in.
            const bool named = !surface.shaders.empty() && !surface.shaders[0].empty();
            const std::string stored = named ? surface.shaders[0] : std::string("noshader");
            textures.push_back(ModelTexture(map, ShaderFor(entity, stored)));
        }
        const size_t before = map.modelSurfaces.size();
        if (!PlaceModel(model, frame, PlacementOf(entity), textures, number, map.modelSurfaces)) {
            Skip(ctx, names, path, "lands outside the range of numbers with this origin, scale and angles");
            continue;
        }
        ++placedModels;
        // Counts from `before`, so only the surfaces this entity added enter the total.
        for (size_t s = before; s < map.modelSurfaces.size(); ++s)
            triangles += static_cast<int64_t>(map.modelSurfaces[s].indexes.size() / 3);
    }
    if (placedModels > 0)
        ctx.log.Print(LOG_PROGRESS, "%*d models from map, %lld triangles.", ctx.countWidth,
                      static_cast<int>(placedModels), static_cast<long long>(triangles));
}
