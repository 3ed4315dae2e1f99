// Times the world stages (build, portals, opaque leafs, flood, visible
// faces, optimized rebuild) on generated room grids of growing size.
// Usage: bench_world_stages [largest room count, default 1600]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cstring.h"
#include "orvalt/frontend/compileworld.h"
#include "orvalt/frontend/mapparser.h"
#include "tests/support/mapgen.h"

namespace {

// The compiler's console lines would drown the table: fd 1 goes to
// /dev/null while a map compiles.
int MuteConsole()
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    return saved;
}

void RestoreConsole(int saved)
{
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 1600;
    const char* mapPath = "bench_world_stages.map";
    std::printf("%7s %7s %8s %8s %8s %8s %8s %8s %8s %8s\n", "rooms", "brushes", "parse", "build", "portals", "opaque",
                "flood", "visible", "rebuild", "total");
    for (int side = 4; side * side <= largest; side *= 2) {
        MapGenOptions options;
        options.roomsX = side;
        options.roomsY = side;
        options.pillars = true;
        const std::string text = GenerateRoomGridMap(options);
        FILE* file = std::fopen(mapPath, "wb");
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", mapPath);
            return 1;
        }
        std::fclose(file);

        const auto start = std::chrono::steady_clock::now();
        double parseSeconds = 0;
        bool ok = false;
        int brushes = 0;
        {
            CString name = MakeOwningCopy(mapPath);
            MapStore map;
            const int console = MuteConsole();
            ParseMap(name, map);
            parseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            brushes = map.entities.count > 0 ? map.entities[0].brushes.count : 0;
            _CBSPTree tree;
            bool portalFileWritten = false;
            ok = CompileWorld(tree, map, portalFileWritten);
            RestoreConsole(console);
        }
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const WorldStageTimes& t = gWorldStageTimes;
        std::printf("%7d %7d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f%s\n", side * side, brushes, parseSeconds,
                    t.build, t.portals, t.opaque, t.flood, t.visibleFaces, t.rebuild, total, ok ? "" : "  (failed)");
        std::fflush(stdout);
    }
    std::remove(mapPath);
    std::remove("bench_world_stages.prt");
    return 0;
}
