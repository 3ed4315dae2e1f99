#include "orvalt/driver/compilemap.h"

#include <cstdio>

#include "common/log.h"
#include "orvalt/bsp/bspnode.h"
#include "orvalt/bsp/submodel.h"
#include "orvalt/emit/emitter.h"
#include "orvalt/emit/finishlumps.h"
#include "orvalt/driver/compileworld.h"
#include "orvalt/map/mapparser.h"

bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, bool& portalFileWritten)
{
    _CBSPTree tree;
    CBSPEmitter emitter;
    tree.mapStore = &map;

    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compiling BSP tree...");
    if (!CompileWorld(ctx, tree, map, portalFileWritten))
        return false;

    EmitWorld(tree, lumps, emitter);

    ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compiling submodels...");
    CString modelKey = MakeOwningCopy("model");
    int32_t submodel = 1;
    for (int32_t i = 1; i < map.entities.count; ++i) {
        MapEntity& entity = map.entities[i];
        if (_CBSPLeafNode* leaf = CompileSubmodel(ctx, entity, map.planes)) {
            char name[16];
            std::snprintf(name, sizeof name, "*%d", static_cast<int>(submodel));
            CString modelName = MakeOwningCopy(name);
            SetKeyValue(entity, modelKey, modelName);
            EmitSubmodel(leaf, emitter, entity);
            ReleaseSubmodelLeaf(leaf);
            ++submodel;
        }
        WriteEntityText(lumps.entityText, entity);
    }

    FinishLumps(lumps);
    return true;
}
