// The leak trail file next to the map: text, one point a line, "x y z",
// which the map editor loads and draws as a polyline.
#pragma once

#include <string>

#include "common/atomicfile.h"
#include "orvalt/portals/leaktrail.h"

// Writes the trail into `out`, a finished temporary beside `path` that the
// caller commits together with the other outputs (common/atomicfile.h): a
// failed write leaves no half file and an earlier file untouched. A folder
// of that name, which no commit could replace, fails here already. False
// on failure, with the reason in `why`.
bool PrepareLeakTrailFile(const char* path, const LeakTrail& trail, AtomicFile& out, std::string& why);
// Removes the trail file an earlier compile left at `path`, once the map
// is closed. Only a file or a link of that name goes; anything else, or
// nothing there, is left alone. False, with the reason in `why`, when a
// file stays behind.
bool RemoveStaleLeakTrail(const char* path, std::string& why);
