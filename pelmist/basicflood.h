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

// What the walk knows of the chain's middle portals at one word of
// portal indices: `value` is the and of the words of chain[1 .. level]
// there. It holds while chain[level] is the portal pushed as number
// `push` of this source, since the portals below it can only change once
// it is popped.
struct FloodMemo {
    uint32_t push;
    int32_t level;
    uint64_t value;
};

// Memos kept per word, the deepest last; a deeper one pushes out the
// shallowest.
constexpr int32_t FLOOD_MEMO_DEPTH = 8;

// The walk of one source: the portals passed so far (the source first),
// held as their front sets, and the levels of the depth-first walk. Kept
// by the thread's scratch space so that storage outlives the item.
struct FloodChain {
    Array<const uint64_t*> chain;
    Array<uint32_t> pushes;  // pushes[d]: which push of this source brought chain[d]
    uint32_t pushCount = 0;
    Array<FloodFrame> frames;
    // FLOOD_MEMO_DEPTH memos for each word, memoCount[w] of them in use.
    Array<FloodMemo> memo;
    Array<uint8_t> memoCount;
};

// Job of phase two: fills portal `index`'s floodSet, walking with the
// calling thread's `walk`.
void BasicFlood(int32_t index, VisCompiler& vis, FloodChain& walk);
