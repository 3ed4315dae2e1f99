// An order of the directed portals by their own geometry, so that what
// depends on which of two portals comes first does not depend on the
// order of the portal file's records.
#pragma once

#include "viscompiler.h"

// Fills VisCompiler::flowRank: the portals in an order of their clusters
// and points, the same whatever order the portal file lists them in.
void RankPortals(VisCompiler& vis);
