// orvalt: compiles one .map file into a .prt portal file and an IBSP
// version 46 .bsp file next to it.
#include <csignal>
#include <cstring>
#include <new>

#include "common/context.h"
#include "common/programinfo.h"
#include "orvalt/driver/compilemap.h"

namespace {

const ProgramInfo kOrvaltInfo = {
    "orvalt",
    "Usage: orvalt [filename]",
    {"Reads a .map file of entities and brushes and compiles it into a portal",
     "file (.prt) and a BSP file (.bsp) written next to it under the same name."},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && PrintProgramInfo(argv[1], kOrvaltInfo))
        return 0;
    // Past a file size limit a write must fail and be reported, not end
    // the process half way.
    signal(SIGXFSZ, SIG_IGN);
    Context ctx;
    OpenLogFiles(ctx.log);
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "%s", kLogMessages[MSG_ORVALT_START_UP]);
    CompileOptions options;
    int next = 1;
    while (next + 1 < argc && std::strcmp(argv[next], "--game") == 0) {
        options.gameFolders.push_back(argv[next + 1]);
        next += 2;
    }
    if (next != argc - 1) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "%s", kOrvaltInfo.usage);
        return 1;
    }
    // The stages do not expect allocations to fail; a map too big for the
    // machine ends with a message instead of an abort.
    try {
        return CompileMapFile(ctx, argv[next], options) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Out of memory.");
        return 1;
    }
}
