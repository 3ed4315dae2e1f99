// Fog volumes: every world brush of fog contents becomes a FOGS record
// (its brush written to BRUSHES if no leaf listed it), and every surface
// that lies inside a fog brush takes that fog's index.
#pragma once

#include "orvalt/emit/emitter.h"

// Right after EmitWorld: the FOGS records, a fog brush that no leaf
// listed written now so that it still counts among the world model's.
void EmitFogVolumes(CBSPEmitter& emitter, LumpStore& lumps);
// Once every surface is emitted: each takes the index of the first fog
// brush that holds all its points.
void MarkFoggedSurfaces(const CBSPEmitter& emitter, LumpStore& lumps);
