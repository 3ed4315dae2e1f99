// pelmist: adds cluster visibility to a BSP file from its portal file.
#include <chrono>

#include "common/bspfile.h"
#include "common/log.h"
#include "viscompiler.h"

int main(int argc, char** argv)
{
    gLog.Print(LOG_CONSOLE_AND_FILE, "pelmist start up");
    if (argc != 2) {
        gLog.Print(LOG_CONSOLE_AND_FILE, "Usage: pelmist [filename]");
        return 1;
    }

    VisCompiler vis;
    CreateThreadPool(vis.pool);
    bool written = false;
    if (LoadVisInput(vis, argv[1])) {
        auto start = std::chrono::steady_clock::now();
        bool computed = DoVis(vis);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        gLog.Print(LOG_CONSOLE_AND_FILE, "Visibility computation took %f seconds.", seconds);
        if (computed) {
            Array<const uint8_t*> rows;
            CollectRows(vis, rows);
            written = WriteVisibility(vis.clusters.count, rows.items, CStr(vis.fileName));
        }
    }
    FreeVisCompiler(vis);
    return written ? 0 : 1;
}
