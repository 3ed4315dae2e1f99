// Fog volumes: every world brush of fog contents becomes a FOGS record
// (its brush written to BRUSHES if no leaf listed it), and every surface
// that lies inside a fog brush takes that fog's index.
#pragma once

#include "orvalt/emit/emitter.h"

// After the world and the submodels are emitted, before FinishLumps.
void EmitFogs(CBSPEmitter& emitter, LumpStore& lumps);
