// Times the world stages (build, portals, opaque leafs, flood, visible
// faces, optimized rebuild) on generated room grids of growing size.
// Usage: bench_world_stages [largest room count, default 2000]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cstring.h"
#include "orvalt/driver/compileworld.h"
#include "orvalt/map/mapparser.h"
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
    const int largest = argc > 1 ? std::atoi(argv[1]) : 2000;
    const char* mapPath = "bench_world_stages.map";
    std::printf("%7s %7s %8s %8s %8s %8s %8s %8s %8s %8s\n", "rooms", "brushes", "parse", "build", "portals", "opaque",
                "flood", "visible", "rebuild", "total");
    // Grids stay within 4096 units of the origin in x and y, where the
    // portals' starting squares cover the map, and grow in storeys.
    const int grids[][3] = {{4, 4, 1}, {8, 8, 1}, {8, 8, 4}, {12, 12, 4}, {12, 12, 8}, {14, 14, 10}, {14, 14, 20}};
    for (const auto& grid : grids) {
        const int rooms = grid[0] * grid[1] * grid[2];
        if (rooms > largest)
            break;
        MapGenOptions options;
        options.roomsX = grid[0];
        options.roomsY = grid[1];
        options.roomsZ = grid[2];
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
        Context ctx;
        {
            CString name = MakeOwningCopy(mapPath);
            MapStore map;
            const int console = MuteConsole();
            ParseMap(ctx, name, map);
            parseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            brushes = map.entities.count > 0 ? map.entities[0].brushes.count : 0;
            _CBSPTree tree;
            WorldOutputs outputs;  // never committed: the benchmark leaves no file
            ok = CompileWorld(ctx, tree, map, outputs);
            RestoreConsole(console);
        }
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const StageTimer& t = ctx.stages;
        std::printf("%7d %7d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f%s\n", rooms, brushes, parseSeconds,
                    t.Seconds(Stage::Build), t.Seconds(Stage::Portals), t.Seconds(Stage::Opaque),
                    t.Seconds(Stage::Flood), t.Seconds(Stage::VisibleFaces), t.Seconds(Stage::Rebuild), total,
                    !ok ? "  (failed)" : t.Seconds(Stage::Rebuild) == 0 ? "  (leaks)" : "");
        std::fflush(stdout);
    }
    std::remove(mapPath);
    return 0;
}
