// pelmist: adds cluster visibility to a BSP file from its portal file.
#include <chrono>
#include <new>

#include "common/context.h"
#include "common/programinfo.h"
#include "pelmist/viscompiler.h"
#include "pelmist/visibilitylump.h"

static const ProgramInfo kPelmistInfo = {
    "pelmist",
    "Usage: pelmist [filename]",
    {"Reads a .bsp file and the portal file (.prt) beside it and writes the",
     "visibility between the map's clusters into the .bsp file."},
};

static int ComputeVisibility(Context& ctx, const char* bspPath)
{
    VisCompiler vis;
    CreateThreadPool(ctx.log, vis.pool, UsableProcessors());
    vis.progress.fd = ProgressDescriptor();
    bool written = false;
    if (LoadVisInput(ctx, vis, bspPath)) {
        auto start = std::chrono::steady_clock::now();
        bool computed = DoVis(ctx, vis);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Visibility computation took %f seconds.", seconds);
        if (computed) {
            Array<const uint8_t*> rows;
            CollectRows(vis, rows);
            written = WriteVisibility(ctx, vis.clusters.count, rows.items, CStr(vis.fileName));
        }
    }
    FreeVisCompiler(vis);
    return written ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 2 && PrintProgramInfo(argv[1], kPelmistInfo))
        return 0;
    Context ctx;
    OpenLogFiles(ctx.log);
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "pelmist start up");
    if (argc != 2) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "%s", kPelmistInfo.usage);
        return 1;
    }

    // Loading checks every size against the file, so only a map too big
    // for the machine gets here; it ends with a message, not an abort.
    try {
        return ComputeVisibility(ctx, argv[1]);
    } catch (const std::bad_alloc&) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Out of memory.");
        return 1;
    }
}
