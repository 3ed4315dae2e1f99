#include "orvalt/driver/compilemap.h"

#include <cstdio>

#include "common/bspfile.h"
#include "common/log.h"
#include "orvalt/bsp/bspnode.h"
#include "orvalt/bsp/submodel.h"
#include "orvalt/emit/emitter.h"
#include "orvalt/emit/finishlumps.h"
#include "orvalt/emit/fogs.h"
#include "orvalt/driver/compileworld.h"
#include "orvalt/map/gamefiles.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/originbrush.h"
#include "orvalt/map/shadertable.h"

bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, AtomicFile& portalFile)
{
    _CBSPTree tree;
    CBSPEmitter emitter;
    tree.mapStore = &map;

    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compiling BSP tree...");
    if (!CompileWorld(ctx, tree, map, portalFile))
        return false;

    EmitWorld(tree, lumps, emitter);
    EmitFogVolumes(emitter, lumps);

    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compiling submodels...");
    CString modelKey = MakeOwningCopy("model");
    int32_t submodel = 1;
    for (int32_t i = 1; i < map.entities.count; ++i) {
        MapEntity& entity = map.entities[i];
        const Submodel model = CompileSubmodel(ctx, entity, map.planes);
        if (model.leaf) {
            char name[16];
            std::snprintf(name, sizeof name, "*%d", static_cast<int>(submodel));
            CString modelName = MakeOwningCopy(name);
            SetKeyValue(entity, modelKey, modelName);
            EmitSubmodel(model.leaf.get(), emitter, entity);
            ++submodel;
        }
        WriteEntityText(lumps.entityText, entity);
    }

    MarkFoggedSurfaces(emitter, lumps);
    FinishLumps(lumps);
    return true;
}

bool LoadGameData(Context& ctx, const char* mapPath, const CompileOptions& options, GameData& game, bool& used)
{
    std::vector<std::string> folders = options.gameFolders;
    if (folders.empty()) {
        const std::string own = DefaultGameFolder(mapPath);
        if (!own.empty())
            folders.push_back(own);
    }
    used = !folders.empty();
    if (!used)
        return true;
    std::string where;
    for (const std::string& folder : folders) {
        if (!AddGameFolder(ctx, game.files, folder))
            return false;
        where += (where.empty() ? "" : ", ") + folder;
    }
    LoadShaderScripts(ctx, game);
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "%d shaders from %d scripts in %s.", static_cast<int>(game.shaders.shaders.size()),
                  static_cast<int>(game.scriptCount), where.c_str());
    return true;
}

bool CompileMapFile(Context& ctx, const char* path, const CompileOptions& options)
{
    GameData game;
    bool haveGame = false;
    if (!LoadGameData(ctx, path, options, game, haveGame))
        return false;
    MapStore map;
    LumpStore lumps;
    CString fileName = MakeOwningCopy(path);
    if (haveGame)
        map.game = &game;

    if (!ParseMap(ctx, fileName, map))
        return false;
    ApplyOriginBrushes(ctx, map);
    AtomicFile portalFile;
    if (!CompileMap(ctx, lumps, map, portalFile))
        return false;
    // Without its portal file the BSP file would pair with the portals of
    // another build; the failed write has been logged.
    if (!IsFinishedAtomicFile(portalFile))
        return false;

    CString bspName = DeriveOutputName(path, ".bsp");
    BSPLumpData lumpData[BSP_LUMP_COUNT];
    GetLumpData(lumps, lumpData);
    AtomicFile bspFile;
    if (!PrepareBSPFile(ctx.log, lumpData, CStr(bspName), bspFile))
        return false;

    // The two outputs change together or not at all.
    AtomicFile* outputs[2] = {&portalFile, &bspFile};
    const int failed = CommitAtomicFiles(outputs, 2);
    if (failed >= 0) {
        const CString portalName = DeriveOutputName(path, ".prt");
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR],
                      failed == 0 ? CStr(portalName) : CStr(bspName));
        return false;
    }
    return true;
}
