// What each texture is, as the game's shader scripts define it: the
// content bits a brush of it gets (solid, water, fog, clip...), the surface
// bits of its faces (nodraw, sky, hint...) and the images the texture
// shows. Scripts are read from the game's files; names the scripts do not
// define fall back on a built-in table of the tool textures.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "orvalt/map/gamefiles.h"

// Content bits of a brush, as the engine reads them.
constexpr uint32_t CONTENTS_SOLID = 0x1;
constexpr uint32_t CONTENTS_LAVA = 0x8;
constexpr uint32_t CONTENTS_SLIME = 0x10;
constexpr uint32_t CONTENTS_WATER = 0x20;
constexpr uint32_t CONTENTS_FOG = 0x40;
constexpr uint32_t CONTENTS_AREAPORTAL = 0x8000;
constexpr uint32_t CONTENTS_PLAYERCLIP = 0x10000;
constexpr uint32_t CONTENTS_MONSTERCLIP = 0x20000;
constexpr uint32_t CONTENTS_TELEPORTER = 0x40000;
constexpr uint32_t CONTENTS_JUMPPAD = 0x80000;
constexpr uint32_t CONTENTS_CLUSTERPORTAL = 0x100000;
constexpr uint32_t CONTENTS_DONOTENTER = 0x200000;
constexpr uint32_t CONTENTS_BOTCLIP = 0x400000;
constexpr uint32_t CONTENTS_ORIGIN = 0x1000000;
constexpr uint32_t CONTENTS_DETAIL = 0x8000000;
constexpr uint32_t CONTENTS_STRUCTURAL = 0x10000000;
constexpr uint32_t CONTENTS_TRANSLUCENT = 0x20000000;
constexpr uint32_t CONTENTS_TRIGGER = 0x40000000;
constexpr uint32_t CONTENTS_NODROP = 0x80000000;

// Surface bits of a face.
constexpr uint32_t SURF_NODAMAGE = 0x1;
constexpr uint32_t SURF_SLICK = 0x2;
constexpr uint32_t SURF_SKY = 0x4;
constexpr uint32_t SURF_LADDER = 0x8;
constexpr uint32_t SURF_NOIMPACT = 0x10;
constexpr uint32_t SURF_NOMARKS = 0x20;
constexpr uint32_t SURF_FLESH = 0x40;
constexpr uint32_t SURF_NODRAW = 0x80;
constexpr uint32_t SURF_HINT = 0x100;
constexpr uint32_t SURF_SKIP = 0x200;
constexpr uint32_t SURF_NOLIGHTMAP = 0x400;
constexpr uint32_t SURF_POINTLIGHT = 0x800;
constexpr uint32_t SURF_METALSTEPS = 0x1000;
constexpr uint32_t SURF_NOSTEPS = 0x2000;
constexpr uint32_t SURF_NONSOLID = 0x4000;
constexpr uint32_t SURF_LIGHTFILTER = 0x8000;
constexpr uint32_t SURF_ALPHASHADOW = 0x10000;
constexpr uint32_t SURF_NODLIGHT = 0x20000;
constexpr uint32_t SURF_DUST = 0x40000;

struct ShaderInfo {
    int32_t contentFlags = static_cast<int32_t>(CONTENTS_SOLID);
    int32_t surfaceFlags = 0;
    std::string editorImage;    // qer_editorimage, "" when none
    std::string firstStageMap;  // the first stage's map, "" when none or not an image
};

struct ShaderTable {
    // Keyed by the lower-case shader name ("textures/common/caulk"): the
    // engine finds shaders whatever their case.
    std::unordered_map<std::string, ShaderInfo> shaders;
};

// The game's data: its files and the shaders they define.
struct GameData {
    GameFiles files;
    ShaderTable shaders;
    int32_t scriptCount = 0;
};

// The bits a surfaceparm keyword sets; false for a keyword this table does
// not know. `clearsSolid` tells that the keyword takes SOLID away.
struct SurfaceParm {
    uint32_t contents = 0;
    uint32_t surface = 0;
    bool clearsSolid = false;
};
bool LookUpSurfaceParm(const std::string& keyword, SurfaceParm& parm);

// Parses one shader script into `table`; a later definition of a name
// replaces an earlier one. On a syntax error nothing of the file is kept,
// the reason goes to `error` ("LINE: ..."), and the result is false.
bool ParseShaderScript(const char* text, size_t length, ShaderTable& table, std::string& error);
// The shader of that name ("textures/common/caulk", any case), from the
// scripts when they define it, else from the built-in tool table; null
// for a name nothing defines.
const ShaderInfo* FindShader(const ShaderTable& table, const std::string& name);
// The shader name of a map's texture: "textures/" and the name as written.
std::string ShaderNameOf(const char* textureName, int32_t length);
// Reads every scripts/*.shader of the game's files, in load order, and
// logs how many shaders came from how many scripts.
void LoadShaderScripts(Context& ctx, GameData& game);
