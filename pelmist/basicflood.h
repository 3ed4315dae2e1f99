// Phase two: for each directed portal a generous set of the portals that
// might be seen through it, found by walking the cluster graph outwards
// and keeping only portals in front of every portal passed on the way.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "viscompiler.h"

// One level of the walk, scanning one cluster's list as words of bits
// (VisCompiler::listWords[word .. end)): `pending` holds the bits of the
// current word not yet considered. Level d was entered through chain[d].
struct FloodFrame {
    int32_t word;
    int32_t end;
    uint64_t pending;
};

// The walk of one source: the portals passed so far (the source first),
// held as their front sets, and the levels of the depth-first walk. Kept
// by the thread's scratch space so that storage outlives the item.
struct FloodChain {
    Array<const uint64_t*> chain;
    Array<FloodFrame> frames;
};

// Job of phase two: fills portal `index`'s floodSet, walking with the
// calling thread's `walk`.
void BasicFlood(int32_t index, VisCompiler& vis, FloodChain& walk);

// The depth-first walk from `cluster`, with walk.chain holding the source
// and the portals passed to reach it. Runs on its own stack rather than
// recursing: a chain can be as long as the number of portals.
void FloodCluster(VisCompiler& vis, FloodChain& walk, uint64_t* floodSet, int32_t cluster);
