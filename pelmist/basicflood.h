// Phase two: for each directed portal a generous set of the portals that
// might be seen through it, found by walking the cluster graph outwards
// and keeping only portals in front of every portal passed on the way.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "viscompiler.h"

// One level of the walk, entered through portal n: it scans the words of
// n's toCluster list that hold portals in front of n
// (VisCompiler::aheadWords[word .. end)). `pending` holds the portals of
// the current word not yet taken that lie in front of the source and of
// every portal of the chain below.
struct FloodFrame {
    int64_t word;
    int64_t end;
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

// The depth-first walk beyond portal `passed` (the source itself, or the
// last portal of walk.chain), with walk.chain holding the source and the
// portals passed to reach it. Runs on its own stack rather than recursing:
// a chain can be as long as the number of portals.
void FloodCluster(VisCompiler& vis, FloodChain& walk, uint64_t* floodSet, int32_t passed);
