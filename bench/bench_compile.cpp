// Whole-compile time and peak memory of orvalt on generated maps of
// growing size, then the time of the same maps moved far from the origin,
// where faces and portals need squares larger than the first. Each compile
// runs as a child process, so its peak resident size is its own.
// Usage: bench_compile [path/to/orvalt]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/benchrun.h"
#include "tests/support/mapgen.h"
#include "tests/support/testutil.h"

namespace {

// Best of three compiles of `text`: the least disturbed one.
bool BestOfThree(const std::string& orvalt, const std::string& text, CompileSample& best)
{
    TempDir dir;
    if (!WriteFile(dir.File("bench.map"), text)) {
        std::fprintf(stderr, "cannot write the map\n");
        return false;
    }
    best = CompileSample();
    for (int run = 0; run < 3; ++run) {
        CompileSample s = CompileQuietly(orvalt, dir.path);
        if (!s.ok)
            return false;
        if (!best.ok || s.seconds < best.seconds)
            best = s;
    }
    return true;
}

// The same grid at the origin and moved to x = 9,000, y = -9,000.
int CompareFarFromOrigin(const std::string& orvalt)
{
    struct Size {
        int x, y, z;
    };
    const Size sizes[] = {{8, 8, 2}, {12, 12, 2}};
    std::printf("\n%-10s %12s %12s %8s\n", "rooms", "origin_s", "far_s", "ratio");
    for (const Size& size : sizes) {
        MapGenOptions options;
        options.roomsX = size.x;
        options.roomsY = size.y;
        options.roomsZ = size.z;
        options.pillars = true;
        options.brushEntities = size.x * size.y / 2;
        MapGenOptions far = options;
        far.originX = 9000.0f;
        far.originY = -9000.0f;
        CompileSample atOrigin, moved;
        if (!BestOfThree(orvalt, GenerateRoomGridMap(options), atOrigin) ||
            !BestOfThree(orvalt, GenerateRoomGridMap(far), moved)) {
            std::fprintf(stderr, "orvalt failed on %dx%dx%d rooms\n", size.x, size.y, size.z);
            return 1;
        }
        char label[32];
        std::snprintf(label, sizeof label, "%dx%dx%d", size.x, size.y, size.z);
        std::printf("%-10s %12.3f %12.3f %8.2f\n", label, atOrigin.seconds, moved.seconds,
                    moved.seconds / atOrigin.seconds);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string orvalt = argc > 1 ? argv[1] : ProgramBeside("orvalt");
    struct Size {
        int x, y, z;
    };
    const Size sizes[] = {{2, 2, 1}, {4, 4, 1}, {8, 4, 2}, {8, 8, 2}, {12, 12, 2}, {16, 16, 2}};
    std::printf("%-10s %8s %10s %12s %12s\n", "rooms", "map_kb", "seconds", "max_rss_kb", "bsp_bytes");
    for (const Size& size : sizes) {
        MapGenOptions options;
        options.roomsX = size.x;
        options.roomsY = size.y;
        options.roomsZ = size.z;
        options.pillars = true;
        options.brushEntities = size.x * size.y / 2;
        const std::string text = GenerateRoomGridMap(options);
        CompileSample best;
        if (!BestOfThree(orvalt, text, best)) {
            std::fprintf(stderr, "orvalt failed on %dx%dx%d rooms\n", size.x, size.y, size.z);
            return 1;
        }
        char label[32];
        std::snprintf(label, sizeof label, "%dx%dx%d", size.x, size.y, size.z);
        std::printf("%-10s %8zu %10.3f %12ld %12lld\n", label, text.size() / 1024, best.seconds, best.maxRssKb,
                    best.bspBytes);
    }
    return CompareFarFromOrigin(orvalt);
}
