// Working storage of one running item of any phase. Items take a scratch
// space when they start and give it back when they end, so at most one
// exists per thread and its arrays keep the size they have grown to.
#pragma once

#include "basicflood.h"
#include "portalflow.h"
#include "viscompiler.h"

struct VisScratch {
    Array<uint64_t> frontPoints;  // phase one: bit i for point i in front
    FloodChain flood;
    FlowSearch flow;
};

// Deletes the spare scratch spaces; no item may be running.
void FreeScratch(VisCompiler& vis);
