/*
 * Turns shader scripts into content bits, surface bits and image names, and answers lookups by
 * shader name. LoadShaderScripts passes each file to ParseShaderScript, which splits it into
 * words, gathers the surfaceparm bits and lets Finish settle SOLID. The built-in tool table goes
 * through the same ApplyParm and Finish, so both sources follow one set of rules. FindShader asks
 * the scripts' table first and the built-in one second, so scripts must be loaded before a lookup
 * can see them.
 */
#include "orvalt/map/shadertable.h"

#include <cctype>
#include <cstring>

#include "common/log.h"

namespace {

struct ParmName {
    // Must be lower case: LookUpSurfaceParm lowers only the word it is given, not this one.
    const char* keyword;
    SurfaceParm parm;
};

// The keywords and bits are the engine's own: a brush must collide, and a
// face draw, the way the game itself reads the same shader.
const ParmName kParms[] = {
    {"water", {CONTENTS_WATER | CONTENTS_TRANSLUCENT, 0, true}},
    {"slime", {CONTENTS_SLIME | CONTENTS_TRANSLUCENT, 0, true}},
    {"lava", {CONTENTS_LAVA | CONTENTS_TRANSLUCENT, 0, true}},
    {"fog", {CONTENTS_FOG | CONTENTS_TRANSLUCENT, 0, true}},
    {"nonsolid", {0, SURF_NONSOLID, true}},
    // A clip stops players (or monsters) alone: shots, items and sight go
    // through it, so it takes SOLID away as its authors' builds show.
    {"playerclip", {CONTENTS_PLAYERCLIP, 0, true}},
    {"monsterclip", {CONTENTS_MONSTERCLIP, 0, true}},
    {"botclip", {CONTENTS_BOTCLIP, 0, false}},
    {"areaportal", {CONTENTS_AREAPORTAL, 0, false}},
    {"clusterportal", {CONTENTS_CLUSTERPORTAL, 0, false}},
    {"donotenter", {CONTENTS_DONOTENTER, 0, false}},
    {"teleporter", {CONTENTS_TELEPORTER, 0, false}},
    {"jumppad", {CONTENTS_JUMPPAD, 0, false}},
    {"origin", {CONTENTS_ORIGIN, 0, false}},
    {"detail", {CONTENTS_DETAIL, 0, false}},
    {"structural", {CONTENTS_STRUCTURAL, 0, false}},
    {"trans", {CONTENTS_TRANSLUCENT, 0, false}},
    {"trigger", {CONTENTS_TRIGGER, 0, false}},
    {"nodrop", {CONTENTS_NODROP, 0, false}},
    {"nodamage", {0, SURF_NODAMAGE, false}},
    {"slick", {0, SURF_SLICK, false}},
    {"sky", {0, SURF_SKY, false}},
    {"ladder", {0, SURF_LADDER, false}},
    {"noimpact", {0, SURF_NOIMPACT, false}},
    {"nomarks", {0, SURF_NOMARKS, false}},
    {"flesh", {0, SURF_FLESH, false}},
    {"nodraw", {0, SURF_NODRAW, false}},
    {"hint", {0, SURF_HINT, false}},
    {"skip", {0, SURF_SKIP, false}},
    {"nolightmap", {0, SURF_NOLIGHTMAP, false}},
    {"pointlight", {0, SURF_POINTLIGHT, false}},
    {"metalsteps", {0, SURF_METALSTEPS, false}},
    {"nosteps", {0, SURF_NOSTEPS, false}},
    {"lightfilter", {0, SURF_LIGHTFILTER, false}},
    {"alphashadow", {0, SURF_ALPHASHADOW, false}},
    {"nodlight", {0, SURF_NODLIGHT, false}},
    {"dust", {0, SURF_DUST, false}},
};

// The tool textures every map of the format uses, for a compile without
// the game's scripts: the surfaceparms the game's own common scripts give
// them, with nonsolid and trans wherever a tool brush must neither seal
// space nor stop sight.
struct BuiltInShader {
    // Used as the table key unchanged, so it must be lower case for FindShader to hit it.
    const char* name;
    const char* parms;
};
// Caulk, for example, names no keyword that clears SOLID, so it gets contents 0x1 and surface 0x80
// | 0x20 | 0x400 = 0x4A0. Clip has playerclip and nonsolid, so it ends with 0x10000 | 0x20000000
// and no SOLID.
const BuiltInShader kBuiltIn[] = {
    {"textures/common/caulk", "nodraw nomarks nolightmap"},
    {"textures/common/nodraw", "nodraw nonsolid nomarks trans"},
    {"textures/common/clip", "playerclip nonsolid nodraw trans nolightmap nomarks noimpact"},
    {"textures/common/full_clip", "playerclip nonsolid nodraw trans"},
    {"textures/common/weapclip", "nodraw trans nomarks"},
    {"textures/common/botclip", "botclip nodraw nolightmap nonsolid trans nomarks noimpact"},
    {"textures/common/missileclip", "nodamage nomarks nodraw playerclip trans"},
    {"textures/common/hint", "hint nodraw nonsolid structural trans noimpact"},
    {"textures/common/skip", "skip nodraw nonsolid trans noimpact"},
    {"textures/common/trigger", "trigger nodraw nonsolid trans"},
    {"textures/common/origin", "origin nodraw nonsolid trans"},
    {"textures/common/areaportal", "areaportal nodraw nolightmap nonsolid structural trans nomarks"},
    {"textures/common/clusterportal", "clusterportal nodraw nonsolid trans nomarks"},
    {"textures/common/donotenter", "donotenter nodraw nonsolid trans nomarks"},
    {"textures/common/nodrop", "nodrop trans nonsolid nomarks nolightmap nodraw"},
    {"textures/common/nodrawnonsolid", "nonsolid nodraw"},
    {"textures/common/antiportal", "nodraw nonsolid structural trans"},
};

std::string Lower(const char* text, size_t length)
{
    std::string out(text, length);
    // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Applies one surfaceparm; unknown keywords (compile hints of other tools)
// change nothing.
void ApplyParm(const std::string& keyword, uint32_t& contents, uint32_t& surface, bool& clearSolid)
{
    SurfaceParm parm;
    if (!LookUpSurfaceParm(keyword, parm))
        return;
    // Bits are only ever added and clearSolid never goes back to false, so the order of the
    // keywords and repeats make no difference.
    contents |= parm.contents;
    surface |= parm.surface;
    clearSolid = clearSolid || parm.clearsSolid;
}

void Finish(ShaderInfo& info, uint32_t contents, uint32_t surface, bool clearSolid)
{
    // SOLID is decided after the last keyword because one that clears it may stand anywhere in the
    // shader. A shader without any surfaceparm ends up plain solid.
    if (!clearSolid)
        contents |= CONTENTS_SOLID;
    info.contentFlags = static_cast<int32_t>(contents);
    info.surfaceFlags = static_cast<int32_t>(surface);
}

const ShaderTable& BuiltInTable()
{
    // Built once, on the first call, and kept until the program ends, so pointers FindShader
    // returns into it stay valid.
    static const ShaderTable table = [] {
        ShaderTable built;
        for (const BuiltInShader& shader : kBuiltIn) {
            uint32_t contents = 0, surface = 0;
            bool clearSolid = false;
            const char* p = shader.parms;
            while (*p) {
                while (*p == ' ')
                    ++p;
                const char* start = p;
                while (*p && *p != ' ')
                    ++p;
                // Trailing spaces would give an empty word here.
                if (p > start)
                    ApplyParm(std::string(start, p), contents, surface, clearSolid);
            }
            ShaderInfo info;
            Finish(info, contents, surface, clearSolid);
            built.shaders[shader.name] = info;
        }
        return built;
    }();
    return table;
}

// Words as the engine splits shader text: runs of printable characters,
// quoted strings, and // and /* */ comments skipped.
struct ScriptTokens {
    // The text need not end in a zero byte, so each read is checked against `end` first.
    const char* p = nullptr;
    const char* end = nullptr;
    int32_t line = 1;
    bool newLine = false;  // a line break before the token last read
    std::string token;

    // False only at the end of the text. An empty quoted string returns true with an empty token,
    // so callers must test the result and not the token.
    bool Next()
    {
        newLine = false;
        token.clear();
        for (;;) {
            while (p < end && static_cast<unsigned char>(*p) <= ' ') {
                if (*p == '\n') {
                    ++line;
                    newLine = true;
                }
                ++p;
            }
            // The line break itself is left for the whitespace loop above, which counts it and
            // sets newLine.
            if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
                while (p < end && *p != '\n')
                    ++p;
                continue;
            }
            if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
                p += 2;
                while (p < end && !(end - p >= 2 && p[0] == '*' && p[1] == '/')) {
                    if (*p == '\n') {
                        ++line;
                        newLine = true;
                    }
                    ++p;
                }
                // A comment that is never closed stops at `end`; adding 2 there would step past
                // the text.
                p = p < end ? p + 2 : end;
                continue;
            }
            break;
        }
        if (p >= end)
            return false;
        if (*p == '"') {
            ++p;
            // A quoted string stops at the line break if its closing quote is missing, so no token
            // spans lines and `line` is the line of the token just read.
            while (p < end && *p != '"' && *p != '\n')
                token += *p++;
            if (p < end && *p == '"')
                ++p;
            return true;
        }
        // Only whitespace ends a plain word, so a brace counts as one only when it stands by
        // itself.
        while (p < end && static_cast<unsigned char>(*p) > ' ')
            token += *p++;
        return true;
    }
};

// Names such as $lightmap are made by the engine and have no file. A shader whose first stage maps
// $lightmap therefore takes its image from a later stage.
bool IsImageName(const std::string& name) { return !name.empty() && name[0] != '$' && name[0] != '*'; }

}  // namespace

bool LookUpSurfaceParm(const std::string& keyword, SurfaceParm& parm)
{
    const std::string key = Lower(keyword.data(), keyword.size());
    for (const ParmName& entry : kParms) {
        if (key == entry.keyword) {
            parm = entry.parm;
            return true;
        }
    }
    return false;
}

bool ParseShaderScript(const char* text, size_t length, ShaderTable& table, std::string& error)
{
    ScriptTokens tokens;
    tokens.p = text;
    tokens.end = text + length;
    // Shaders collect here first, so an error halfway through a file leaves `table` untouched.
    ShaderTable parsed;
    while (tokens.Next()) {
        const std::string name = tokens.token;
        const int32_t nameLine = tokens.line;
        if (!tokens.Next() || tokens.token != "{") {
            error = std::to_string(nameLine) + ": shader \"" + name + "\" has no opening brace";
            return false;
        }
        ShaderInfo info;
        uint32_t contents = 0, surface = 0;
        bool clearSolid = false;
        // Depth 1 is the shader's own body and depth 2 a stage; the keywords below count only at
        // their own depth.
        int32_t depth = 1;
        while (depth > 0) {
            if (!tokens.Next()) {
                error = std::to_string(nameLine) + ": shader \"" + name + "\" is not closed";
                return false;
            }
            const std::string word = Lower(tokens.token.data(), tokens.token.size());
            if (word == "{") {
                ++depth;
                continue;
            }
            if (word == "}") {
                --depth;
                continue;
            }
            // A keyword's arguments are the words after it on its own line.
            auto argument = [&](std::string& out) {
                // When the next word is on another line or is a brace, it is put back for the main
                // loop. Otherwise a keyword without an argument would swallow a brace and upset
                // the depth.
                const char* save = tokens.p;
                const int32_t saveLine = tokens.line;
                if (!tokens.Next() || tokens.newLine || tokens.token == "{" || tokens.token == "}") {
                    tokens.p = save;
                    tokens.line = saveLine;
                    return false;
                }
                out = tokens.token;
                return true;
            };
            std::string value;
            if (depth == 1 && word == "surfaceparm") {
                if (argument(value))
                    ApplyParm(value, contents, surface, clearSolid);
            } else if (depth == 1 && word == "skyparms") {
                // The engine draws a shader with sky parameters as the sky,
                // whether or not the script also says surfaceparm sky.
                surface |= SURF_SKY;
            } else if (depth == 1 && word == "qer_editorimage") {
                if (argument(value))
                    info.editorImage = value;
            } else if (depth >= 2 && (word == "map" || word == "clampmap")) {
                // argument() comes first so that the name is consumed even when an image is
                // already held; the first image found stays.
                if (argument(value) && info.firstStageMap.empty() && IsImageName(value))
                    info.firstStageMap = value;
            } else if (depth >= 2 && word == "animmap") {
                // The word after animmap is the frame rate, so "animmap 10 a.tga b.tga" gives
                // a.tga. The other frames pass through the loop as ordinary words.
                std::string frequency;
                if (argument(frequency) && argument(value) && info.firstStageMap.empty() && IsImageName(value))
                    info.firstStageMap = value;
            }
        }
        Finish(info, contents, surface, clearSolid);
        // The key is lowered, so names differing only in case are one shader and the later
        // definition wins.
        parsed.shaders[Lower(name.data(), name.size())] = std::move(info);
    }
    // A redefinition replaces the whole record; bits and images of the earlier one are not merged
    // in.
    for (auto& [key, info] : parsed.shaders)
        table.shaders[key] = std::move(info);
    return true;
}

// The result points into the table that held the name. Adding other shaders does not move it, but
// loading a script that redefines this one changes what it points to.
const ShaderInfo* FindShader(const ShaderTable& table, const std::string& name)
{
    const std::string key = Lower(name.data(), name.size());
    auto found = table.shaders.find(key);
    if (found != table.shaders.end())
        return &found->second;
    const ShaderTable& builtIn = BuiltInTable();
    found = builtIn.shaders.find(key);
    return found != builtIn.shaders.end() ? &found->second : nullptr;
}

std::string ShaderNameOf(const char* textureName, int32_t length)
{
    std::string name = "textures/";
    // The length sets the end, so a view into longer text works: "common/caulk" with 12 gives
    // "textures/common/caulk". A null or empty name leaves just the prefix.
    if (textureName && length > 0)
        name.append(textureName, static_cast<size_t>(length));
    return name;
}

void LoadShaderScripts(Context& ctx, GameData& game)
{
    const std::vector<std::string> scripts = ListGameFiles(game.files, "scripts", ".shader");
    std::vector<uint8_t> bytes;
    int32_t read = 0;
    // Scripts are merged in list order, so a later file overrides an earlier one. One that fails
    // is logged and skipped without stopping the rest.
    for (const std::string& script : scripts) {
        if (!ReadGameFile(game.files, script, bytes)) {
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "%s could not be read; skipped.", script.c_str());
            continue;
        }
        std::string error;
        if (!ParseShaderScript(reinterpret_cast<const char*>(bytes.data()), bytes.size(), game.shaders, error)) {
            // The error text already starts with its line number, so this prints as "file:line:
            // reason".
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "%s:%s; file skipped.", script.c_str(), error.c_str());
            continue;
        }
        ++read;
    }
    game.scriptCount = read;
}
