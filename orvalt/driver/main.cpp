// orvalt: compiles one .map file into a .prt portal file and an IBSP
// version 46 .bsp file next to it.
#include <new>

#include "common/bspfile.h"
#include "common/cstring.h"
#include "common/context.h"
#include "orvalt/driver/compilemap.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"

// 0 only when the map compiled and both output files were written whole;
// scripts and build tools calling the compiler rely on that.
static int CompileMapFile(Context& ctx, const char* path)
{
    MapStore map;
    LumpStore lumps;
    CString fileName = MakeOwningCopy(path);

    if (!ParseMap(ctx, fileName, map))
        return 1;
    bool portalFileWritten = false;
    if (!CompileMap(ctx, lumps, map, portalFileWritten))
        return 1;

    CString bspName = DeriveOutputName(path, ".bsp");
    BSPLumpData lumpData[BSP_LUMP_COUNT];
    GetLumpData(lumps, lumpData);
    bool bspWritten = WriteBSPFile(ctx.log, lumpData, CStr(bspName));
    return portalFileWritten && bspWritten ? 0 : 1;
}

int main(int argc, char** argv)
{
    Context ctx;
    OpenLogFiles(ctx.log);
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "%s", kLogMessages[MSG_ORVALT_START_UP]);
    if (argc != 2) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Usage: orvalt [filename]");
        return 1;
    }
    // The stages do not expect allocations to fail; a map too big for the
    // machine ends with a message instead of an abort.
    try {
        return CompileMapFile(ctx, argv[1]);
    } catch (const std::bad_alloc&) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Out of memory.");
        return 1;
    }
}
