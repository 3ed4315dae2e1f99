// The whole map compilation: the world, its emission, the submodels, the
// entity text and the plane and texture lumps.
#pragma once

#include <string>
#include <vector>

#include "common/atomicfile.h"
#include "common/context.h"
#include "orvalt/map/mapstore.h"
#include "orvalt/map/shadertable.h"

// False when the world compilation failed; the LumpStore then holds
// nothing of this map. `portalFile` holds the finished .prt, not yet in
// place (see CompileWorld).
bool CompileMap(Context& ctx, LumpStore& lumps, MapStore& map, AtomicFile& portalFile);

struct CompileOptions {
    // Game folders whose shader scripts say what each texture is, later
    // ones over earlier ones; none given, the game folder the map lies in.
    std::vector<std::string> gameFolders;
};

// The whole of orvalt's work on the map at `path`: parse, compile, and the
// .prt and .bsp beside it, which replace earlier ones together or not at
// all. True only when both were written whole; scripts and build tools
// calling the compiler rely on its exit code.
bool CompileMapFile(Context& ctx, const char* path, const CompileOptions& options);
// The game data of the folders (or, none given, of the game folder the
// map lies in) into `game`; false when a folder given does not exist.
// `used` tells whether there was any game data to read.
bool LoadGameData(Context& ctx, const char* mapPath, const CompileOptions& options, GameData& game, bool& used);
