// What curved surfaces cost a compile: a generated map of rooms compiled
// with growing numbers of patches, against the same map without any. Each
// compile runs as a child process, so time and peak resident size are its
// own. The patches lie in rooms, in walls and pillars (which sends them
// through the walk to the nearest reached leafs) and across room borders,
// in the world, in func_groups and in a brush entity.
// Usage: bench_patches [path/to/orvalt]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/benchrun.h"
#include "tests/support/mapgen.h"
#include "tests/support/testutil.h"

namespace {

// A fixed sequence, so every run compiles the same map.
struct Lcg {
    uint32_t state = 12345;
    float Next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// One patch block, 3x3 to 9x5, a bumped sheet somewhere in the map's box.
std::string RandomPatch(Lcg& rng, float sizeX, float sizeY, float sizeZ, int n)
{
    static const int widths[4] = {3, 5, 3, 9};
    static const int heights[4] = {3, 3, 5, 5};
    const int w = widths[n % 4], h = heights[n % 4];
    const float x = rng.Next(0, sizeX - 64), y = rng.Next(0, sizeY - 64), z = rng.Next(0, sizeZ - 32);
    const float step = rng.Next(2, 16);
    std::string text = "{\npatchDef2\n{\nbase/curve\n( " + std::to_string(w) + " " + std::to_string(h) + " 0 0 0 )\n(\n";
    char point[128];
    for (int g = 0; g < w; ++g) {
        text += "( ";
        for (int k = 0; k < h; ++k) {
            std::snprintf(point, sizeof point, "( %g %g %g %g %g ) ", x + step * g, y + step * k,
                          z + ((g + k) % 2) * step * 0.5f, g * 0.25f, k * 0.25f);
            text += point;
        }
        text += ")\n";
    }
    return text + ")\n}\n}\n";
}

// The base map with `count` patches: most in the world, every tenth in a
// func_group (which joins the world), every fiftieth in a door.
std::string MapWithPatches(const MapGenOptions& options, int count)
{
    std::string text = GenerateRoomGridMap(options);
    if (count == 0)
        return text;
    const float pitch = options.roomSize + options.wallThickness;
    const float sizeX = options.roomsX * pitch + options.wallThickness;
    const float sizeY = options.roomsY * pitch + options.wallThickness;
    const float sizeZ = options.roomsZ * pitch + options.wallThickness;
    Lcg rng;
    std::string world, group, door;
    for (int n = 0; n < count; ++n) {
        const std::string patch = RandomPatch(rng, sizeX, sizeY, sizeZ, n);
        (n % 50 == 49 ? door : n % 10 == 9 ? group : world) += patch;
    }
    // The world entity is the first block of the text; its patches go in
    // right after its opening line.
    const std::string marker = "\"classname\" \"worldspawn\"\n";
    const size_t at = text.find(marker);
    if (at != std::string::npos)
        text.insert(at + marker.size(), world);
    text += "{\n\"classname\" \"func_group\"\n" + group + "}\n";
    text += "{\n\"classname\" \"func_door\"\n{\n"
            "( 40 40 40 ) ( 40 56 40 ) ( 40 40 56 ) base/door 0 0 0 1 1 0 0\n"
            "( 56 40 40 ) ( 56 40 56 ) ( 56 56 40 ) base/door 0 0 0 1 1 0 0\n"
            "( 40 40 40 ) ( 40 40 56 ) ( 56 40 40 ) base/door 0 0 0 1 1 0 0\n"
            "( 40 56 40 ) ( 56 56 40 ) ( 40 56 56 ) base/door 0 0 0 1 1 0 0\n"
            "( 40 40 40 ) ( 56 40 40 ) ( 40 56 40 ) base/door 0 0 0 1 1 0 0\n"
            "( 40 40 56 ) ( 40 56 56 ) ( 56 40 56 ) base/door 0 0 0 1 1 0 0\n}\n" +
            door + "}\n";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    // Absolute, since each compile runs in a folder of its own.
    const std::string orvalt = std::filesystem::absolute(argc > 1 ? argv[1] : ProgramBeside("orvalt")).string();
    MapGenOptions options;
    options.roomsX = 12;
    options.roomsY = 12;
    options.roomsZ = 2;
    options.pillars = true;
    options.brushEntities = 20;

    std::printf("%-8s %8s %10s %10s %12s\n", "patches", "map_kb", "seconds", "added_s", "max_rss_kb");
    double base = 0;
    for (int count : {0, 1250, 2500, 5000, 10000}) {
        const std::string text = MapWithPatches(options, count);
        TempDir dir;
        if (!WriteFile(dir.File("bench.map"), text)) {
            std::fprintf(stderr, "cannot write the map\n");
            return 1;
        }
        // Best of three runs: the least disturbed one.
        CompileSample best;
        for (int run = 0; run < 3; ++run) {
            CompileSample s = CompileQuietly(orvalt, dir.path);
            if (!s.ok) {
                std::fprintf(stderr, "orvalt failed with %d patches\n", count);
                return 1;
            }
            if (!best.ok || s.seconds < best.seconds)
                best = s;
        }
        if (count == 0)
            base = best.seconds;
        std::printf("%-8d %8zu %10.3f %10.3f %12ld\n", count, text.size() / 1024, best.seconds, best.seconds - base,
                    best.maxRssKb);
    }
    return 0;
}
