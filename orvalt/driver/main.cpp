// orvalt: compiles one .map file into a .prt portal file and an IBSP
// version 46 .bsp file next to it.
#include <csignal>
#include <new>

#include "common/context.h"
#include "common/programinfo.h"
#include "orvalt/driver/compilemap.h"

namespace {

enum { OPTION_GAME = OPTION_FIRST_OWN };

const CommandOption kOrvaltOptions[] = {
    {OPTION_GAME, nullptr, "--game", "DIR",
     "game folder whose scripts/*.shader and *.pk3 say what each\ntexture is; repeatable, later folders win"},
};

const ProgramInfo kOrvaltInfo = {
    "orvalt",
    "Usage: orvalt [OPTIONS] MAP",
    {"Reads a .map file of entities and brushes and compiles it into a portal",
     "file (.prt) and a BSP file (.bsp) written next to it under the same name."},
    kOrvaltOptions,
    1,
};

}  // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    CommonSettings settings;
    switch (ReadProgramArguments(argc, argv, kOrvaltInfo, line, settings)) {
    case ArgumentsOutcome::Answered:
        return 0;
    case ArgumentsOutcome::Refused:
        return 1;
    case ArgumentsOutcome::Run:
        break;
    }
    CompileOptions options;
    for (const OptionValue& option : line.options)
        if (option.id == OPTION_GAME)
            options.gameFolders.push_back(option.value);

    // Past a file size limit a write must fail and be reported, not end
    // the process half way.
    signal(SIGXFSZ, SIG_IGN);
    Context ctx;
    ctx.log.console = settings.console;
    if (settings.writeLog)
        OpenLogFiles(ctx.log, settings.logFolder.c_str());
    ctx.log.Print(LOG_PROGRESS, "%s", kLogMessages[MSG_ORVALT_START_UP]);
    // The stages do not expect allocations to fail; a map too big for the
    // machine ends with a message instead of an abort.
    try {
        return CompileMapFile(ctx, line.file.c_str(), options) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Out of memory.");
        return 1;
    }
}
