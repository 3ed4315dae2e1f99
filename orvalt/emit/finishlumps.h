// The PLANES and TEXTURES lumps made from the LumpStore's two
// deduplicating tables once everything has been emitted.
#pragma once

#include "orvalt/map/mapstore.h"

// Every texture name in the file carries this folder prefix, but for a
// model's shader named outside the folder.
constexpr char TEXTURE_PREFIX[] = "textures/";

// Moves the plane table into the PLANES lump with distances in file form
// (d negated) and writes one TEXTURES record per table texture; both
// tables are empty afterwards.
void FinishLumps(LumpStore& lumps);
