/*
 * Runs the stages in order, with the world emitted as model 0 before any submodel, and finishes
 * the lumps last because every emit still adds to the plane and texture tables.
 */
#include "compilemap.h"

#include <cstdio>

#include "../../common/log.h"
#include "../bsp/bspnode.h"
#include "../bsp/submodel.h"
#include "../emit/emitter.h"
#include "../emit/finishlumps.h"
#include "compileworld.h"
#include "mapparser.h"

bool CompileMap(LumpStore& lumps, MapStore& map, bool& portalFileWritten)
{
    _CBSPTree tree;
    CBSPEmitter emitter;
    tree.mapStore = &map;

    gLog.Print(LOG_CONSOLE_AND_FILE, "Compiling BSP tree...");
    if (!CompileWorld(tree, map, portalFileWritten))
        return false;

    EmitWorld(tree, lumps, emitter);

    gLog.Print(LOG_CONSOLE_AND_FILE, "Compiling submodels...");
    CString modelKey = MakeOwningCopy("model");
    int32_t submodel = 1;
    for (int32_t i = 1; i < map.entities.count; ++i) {
        MapEntity& entity = map.entities[i];
        // Numbers count only entities that yield a leaf, so they match the order of the models,
        // starting with "*1". The key must be set before WriteEntityText, or the text would lack
        // it.
        if (_CBSPLeafNode* leaf = CompileSubmodel(entity)) {
            char name[16];
            std::snprintf(name, sizeof name, "*%d", static_cast<int>(submodel));
            CString modelName = MakeOwningCopy(name);
            SetKeyValue(entity, modelKey, modelName);
            EmitSubmodel(leaf, emitter);
            ReleaseSubmodelLeaf(leaf);
            ++submodel;
        }
        WriteEntityText(lumps.entityText, entity);
    }

    FinishLumps(lumps);
    return true;
}
