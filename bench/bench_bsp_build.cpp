// Tree build times on generated room grids of growing size: the map is
// parsed once per size, then only BuildTree is timed. Prints one line per
// size: rooms, brushes, faces, leafs, seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cstring.h"
#include "common/log.h"
#include "orvalt/bsp/bspbuilder.h"
#include "orvalt/map/mapparser.h"
#include "tests/support/mapgen.h"
#include "tests/support/testutil.h"

namespace {

struct Result {
    int brushes = 0, faces = 0, leafs = 0;
    double seconds = 0;
};

Result BuildOnce(const std::string& path)
{
    Result result;
    Context ctx;
    MapStore map;
    CString name = MakeOwningCopy(path.c_str());
    if (!ParseMap(ctx, name, map))
        return result;
    _CBSPTree tree;
    tree.mapStore = &map;
    CBSPBuilder builder;
    const auto start = std::chrono::steady_clock::now();
    if (BuildTree(ctx, builder, tree)) {
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.brushes = tree.brushes.count;
        result.faces = tree.faces.count;
        result.leafs = builder.leafCount;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    // Optional argument: the largest grid side (default 48 rooms a side).
    const int largest = argc > 1 ? std::atoi(argv[1]) : 48;
    TempDir dir;
    std::printf("%8s %8s %8s %8s %10s\n", "rooms", "brushes", "faces", "leafs", "seconds");
    for (int side : {4, 8, 16, 32, 48, 64, 96}) {
        if (side > largest)
            break;
        MapGenOptions options;
        options.roomsX = side;
        options.roomsY = side;
        options.roomsZ = side >= 16 ? 2 : 1;
        options.pillars = true;
        // Small rooms keep the largest grid inside the base square of
        // every plane (4096 units from the origin's projection).
        options.roomSize = 64.0f;
        options.wallThickness = 8.0f;
        const std::string path = dir.File("grid" + std::to_string(side) + ".map");
        WriteFile(path, GenerateRoomGridMap(options));
        const Result r = BuildOnce(path);
        std::printf("%8d %8d %8d %8d %10.3f\n", options.roomsX * options.roomsY * options.roomsZ, r.brushes,
                    r.faces, r.leafs, r.seconds);
        std::fflush(stdout);
    }
    return 0;
}
