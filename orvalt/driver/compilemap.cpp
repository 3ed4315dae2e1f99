/*
 * Takes a run from the map's path to its finished output files. CompileMapFile loads the game
 * data, parses and prepares the map, and passes it to CompileMap, which compiles and emits the
 * world, then each further entity, and finishes the lumps. The outputs stay in temporary files
 * until one commit near the end, so an earlier failure returns before that commit. Stage times
 * collect in ctx.stages and are printed last.
 */
#include "orvalt/driver/compilemap.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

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
#include "orvalt/map/miscmodel.h"
#include "orvalt/map/originbrush.h"
#include "orvalt/map/shadertable.h"
#include "orvalt/portals/leaktrailfile.h"

// One emitter serves the world and all submodels, and MarkFoggedSurfaces runs on it only after the
// last submodel has been emitted. The counts are cleared first, so a failed world leaves them at
// zero.
bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, WorldOutputs& world, CompileCounts& counts)
{
    _CBSPTree tree;
    CBSPEmitter emitter;
    tree.mapStore = &map;
    counts = CompileCounts();

    ctx.log.Print(LOG_PROGRESS, "Compiling BSP tree...");
    if (!CompileWorld(ctx, tree, map, world))
        return false;

    EmitWorld(tree, lumps, emitter);
    EmitFogVolumes(emitter, lumps);

    ctx.log.Print(LOG_PROGRESS, "Compiling submodels...");
    CString modelKey = MakeOwningCopy("model");
    // Model 0 is the world, so submodels are numbered from 1. The number advances only for
    // entities that got a leaf: with brushes in entities 1 and 3 and none in 2, they become "*1"
    // and "*2". It must keep step with the order in which models are emitted.
    int32_t submodel = 1;
    for (int32_t i = 1; i < map.entities.count; ++i) {
        MapEntity& entity = map.entities[i];
        // The leaf and its faces are freed at the end of each pass, so nothing may hold pointers
        // to them beyond it.
        const Submodel model = CompileSubmodel(ctx, entity, map.planes);
        if (model.leaf) {
            char name[16];
            std::snprintf(name, sizeof name, "*%d", static_cast<int>(submodel));
            CString modelName = MakeOwningCopy(name);
            // The key has to be in the entity before WriteEntityText below, or the entity text
            // would not name the model.
            SetKeyValue(entity, modelKey, modelName);
            EmitSubmodel(model.leaf.get(), emitter, entity);
            const CString* classname = GetKeyValue(entity, "classname");
            ctx.log.Print(LOG_DETAIL, "%*d faces on submodel %s (entity %d, %s).", ctx.countWidth,
                          static_cast<int>(model.leaf->faces.count), name, static_cast<int>(i),
                          classname ? CStr(*classname) : "no classname");
            counts.submodels += 1;
            counts.submodelFaces += model.leaf->faces.count;
            ++submodel;
        }
        // Outside the test on purpose: entities without a leaf, such as lights, still belong in
        // the entity text.
        WriteEntityText(lumps.entityText, entity);
    }
    ctx.log.Print(LOG_PROGRESS, "%*lld submodels, %lld faces.", ctx.countWidth, static_cast<long long>(counts.submodels),
                  static_cast<long long>(counts.submodelFaces));

    MarkFoggedSurfaces(emitter, lumps);
    FinishLumps(lumps);
    ctx.stages.Charge(Stage::Emit);
    return true;
}

bool LoadGameData(Context& ctx, const char* mapPath, const CompileOptions& options, GameData& game, bool& used)
{
    std::vector<std::string> folders = options.gameFolders;
    // The map's own game folder is only a fallback; a single folder given in the options replaces
    // it rather than adding to it.
    if (folders.empty()) {
        const std::string own = DefaultGameFolder(mapPath);
        if (!own.empty())
            folders.push_back(own);
    }
    // Finding no folder is not an error: the result is true with `used` false, and CompileMapFile
    // then gives the map no game data.
    used = !folders.empty();
    if (!used)
        return true;
    std::string where;
    for (const std::string& folder : folders) {
        if (!AddGameFolder(ctx, game.files, folder))
            return false;
        where += (where.empty() ? "" : ", ") + folder;
    }
    // Scripts are read once, after all folders have been added in the order given.
    LoadShaderScripts(ctx, game);
    ctx.log.Print(LOG_PROGRESS, "%d shaders from %d scripts in %s.", static_cast<int>(game.shaders.shaders.size()),
                  static_cast<int>(game.scriptCount), where.c_str());
    return true;
}

namespace {

// Counts a run prints line by line share one column. Its width comes from
// the map's brush sides and patches: no count of this compiler has come
// near sixteen times their number, so the column holds every count of
// the run from its first line on.
int CountWidthFor(const MapStore& map)
{
    // With 1000 sides and 24 patches the bound is 16 * 1025 = 16400, so the column is 5 wide. An
    // empty map gives 16, two digits, and is raised to the minimum of 4.
    int64_t items = 0;
    for (const MapEntity& entity : map.entities) {
        items += entity.patches.count;
        for (const MapBrush& brush : entity.brushes)
            items += brush.sides.count;
    }
    int64_t bound = 16 * (items + 1);
    int digits = 1;
    while (bound >= 10) {
        bound /= 10;
        ++digits;
    }
    return digits > 4 ? digits : 4;
}

// `failed` is an index into the outputs array of CompileMapFile, so the order here must match it:
// portal file, BSP file, trail.
const char* WrittenName(int failed, const CString& portalName, const CString& bspName, const CString& trailName)
{
    return failed == 0 ? CStr(portalName) : failed == 1 ? CStr(bspName) : CStr(trailName);
}

// Expects every stage to have been charged already, Write included. The parse time comes in
// separately because CompileWorld restarts ctx.stages after parsing.
void PrintSummary(Context& ctx, const MapStore& map, const LumpStore& lumps, const WorldOutputs& world,
                  double parseSeconds)
{
    int64_t brushes = 0, patches = 0;
    for (const MapEntity& entity : map.entities) {
        brushes += entity.brushes.count;
        patches += entity.patches.count;
    }
    const StageTimer& t = ctx.stages;
    const double tree = t.Seconds(Stage::Build) + t.Seconds(Stage::Rebuild);
    const double portals = t.Seconds(Stage::Portals) + t.Seconds(Stage::Opaque) + t.Seconds(Stage::Flood);
    const double faces = t.Seconds(Stage::VisibleFaces) + t.Seconds(Stage::Emit);
    ctx.log.Print(LOG_PROGRESS,
                  "%lld brushes, %lld patches, %d leafs, %d clusters, %d portals, %d surfaces, %d models; "
                  "parse %.2f s, tree %.2f s, portals %.2f s, faces %.2f s, write %.2f s",
                  static_cast<long long>(brushes), static_cast<long long>(patches), static_cast<int>(lumps.leafs.count),
                  static_cast<int>(world.clusters), static_cast<int>(world.portalRecords),
                  static_cast<int>(lumps.surfaces.count), static_cast<int>(lumps.models.count), parseSeconds, tree,
                  portals, faces, t.Seconds(Stage::Write));
}

}  // namespace

bool CompileMapFile(Context& ctx, const char* path, const CompileOptions& options)
{
    // Declared before the map, which borrows a pointer to it, so that it is destroyed after the
    // map.
    GameData game;
    bool haveGame = false;
    if (!LoadGameData(ctx, path, options, game, haveGame))
        return false;
    MapStore map;
    LumpStore lumps;
    CString fileName = MakeOwningCopy(path);
    if (haveGame)
        map.game = &game;

    const auto parseStart = std::chrono::steady_clock::now();
    if (!ParseMap(ctx, fileName, map))
        return false;
    ApplyOriginBrushes(ctx, map);
    // Needed before the compile starts, since the stages print their counts in this column; it is
    // taken after the origin brushes have been applied.
    ctx.countWidth = CountWidthFor(map);
    // Model files are read with the map: they are its input too.
    PlaceMiscModels(ctx, map);
    const double parseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - parseStart).count();

    WorldOutputs world;
    CompileCounts counts;
    if (!CompileMap(ctx, lumps, map, world, counts))
        return false;
    // Without its portal file the BSP file would pair with the portals of
    // another build; the failed write has been logged.
    if (!IsFinishedAtomicFile(world.portalFile))
        return false;

    CString bspName = DeriveOutputName(path, ".bsp");
    BSPLumpData lumpData[BSP_LUMP_COUNT];
    GetLumpData(lumps, lumpData);
    // Only prepared here: a failure returns before the commit, with the earlier outputs still in
    // place.
    AtomicFile bspFile;
    if (!PrepareBSPFile(ctx.log, lumpData, CStr(bspName), bspFile))
        return false;

    // The outputs change together or not at all: the portal file, the BSP
    // file and the leak trail of a leaking map; an earlier trail goes only
    // once the new pair is in place.
    AtomicFile* outputs[3] = {&world.portalFile, &bspFile, &world.trailFile};
    // The trail stands last so that leaving it out does not shift the other two, and the index
    // that a failed commit returns still names the right file. A negative result means that
    // everything was committed.
    const int count = IsFinishedAtomicFile(world.trailFile) ? 3 : 2;
    const int failed = CommitAtomicFiles(outputs, count);
    if (failed >= 0) {
        const CString portalName = DeriveOutputName(path, ".prt");
        const CString trailName = DeriveOutputName(path, ".lin");
        ctx.log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_WRITE_ERROR],
                      WrittenName(failed, portalName, bspName, trailName));
        return false;
    }
    // The new files are already in place here, so a trail that cannot be removed is only logged
    // and the run still succeeds.
    if (!world.staleTrail.empty()) {
        std::string why;
        if (!RemoveStaleLeakTrail(world.staleTrail.c_str(), why))
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "Leak trail %s of an earlier compile could not be removed: %s.",
                          world.staleTrail.c_str(), why.c_str());
    }
    // Charged before the summary so that the time of preparing and committing the files shows in
    // its write figure.
    ctx.stages.Charge(Stage::Write);
    PrintSummary(ctx, map, lumps, world, parseSeconds);
    return true;
}
