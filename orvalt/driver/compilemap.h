// The whole map compilation: the world, its emission, the submodels, the
// entity text and the plane and texture lumps.
#pragma once

#include <string>
#include <vector>

#include "common/atomicfile.h"
#include "common/context.h"
#include "orvalt/driver/compileworld.h"
#include "orvalt/map/mapstore.h"
#include "orvalt/map/shadertable.h"

// What the command line asks of a compile beyond the map.
struct CompileOptions {
    // Game folders whose shader scripts and archives say what each texture
    // is, in the order given: a later folder wins. None given, the game
    // folder the map lies in.
    std::vector<std::string> gameFolders;
};

// The counts of a compile's end-of-run summary.
struct CompileCounts {
    int64_t submodels = 0;      // brush entities compiled into models
    int64_t submodelFaces = 0;  // their faces, all together
};

// False when the world compilation failed; the LumpStore then holds
// nothing of this map. `world` holds the outputs of the world flow, not
// yet in place (see CompileWorld).
bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, WorldOutputs& world, CompileCounts& counts);

// The whole of orvalt's work on the map at `path`: parse, compile, and the
// .prt, the .bsp and the leak trail beside it, which replace earlier ones
// together or not at all, then the summary of the run. True only when the
// outputs were written whole; scripts and build tools calling the compiler
// rely on its exit code.
bool CompileMapFile(Context& ctx, const char* path, const CompileOptions& options = CompileOptions());
// The game data of the folders (or, none given, of the game folder the
// map lies in) into `game`; false when a folder given does not exist.
// `used` tells whether there was any game data to read.
bool LoadGameData(Context& ctx, const char* mapPath, const CompileOptions& options, GameData& game, bool& used);
