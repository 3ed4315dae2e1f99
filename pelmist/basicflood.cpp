#include "basicflood.h"

#include <cassert>

static void EnterBeyond(const VisCompiler& vis, FloodChain& walk, int32_t passed)
{
    const int64_t first = vis.aheadFirst.items[passed];
    walk.frames.Append(FloodFrame{first - 1, first + vis.aheadCount.items[passed], 0});
}

// The walk takes a cluster's portals in list order, each that is not yet
// flooded and lies in front of every chain portal. It asks the chain a
// word of 64 portals at a time, once per word: the chain below a level
// does not change while the level is scanned, so a portal left out stays
// out; only the flood set grows and is asked again before each take.
// The newest chain portal's answer comes with the level's words, the
// source's from its own front set, which stays in cache; the portals in
// between are asked newest first, as they reject the most.
void FloodCluster(VisCompiler& vis, FloodChain& walk, uint64_t* floodSet, int32_t passed)
{
    // chain.count == frames.count + 1 on entry; each frame pushed below
    // brings its portal, and popping the frame drops it again.
    const int32_t baseChain = walk.chain.count;
    const int32_t baseFrames = walk.frames.count;
    const VisListWord* ahead = vis.aheadWords;
    const uint64_t* sourceFront = walk.chain.items[0];
    const uint64_t* frontBlock = vis.frontBlock;
    const size_t setWords = static_cast<size_t>(vis.setWords);
    EnterBeyond(vis, walk, passed);
    while (walk.frames.count > baseFrames) {
        FloodFrame& frame = walk.frames.items[walk.frames.count - 1];
        uint64_t candidates = frame.pending;
        if (candidates)
            candidates &= ~floodSet[ahead[frame.word].word];
        if (candidates == 0) {
            if (++frame.word < frame.end) {
                const int32_t w = ahead[frame.word].word;
                uint64_t pending = ahead[frame.word].bits & sourceFront[w] & ~floodSet[w];
                for (int32_t d = walk.chain.count - 2; d >= 1 && pending; --d)
                    pending &= walk.chain.items[d][w];
                frame.pending = pending;
                continue;
            }
            --walk.frames.count;
            if (walk.chain.count > baseChain)
                --walk.chain.count;
            continue;
        }
        const uint64_t bit = candidates & (0 - candidates);
        frame.pending &= ~(bit | (bit - 1));
        const int32_t taken = ahead[frame.word].word * 64 + __builtin_ctzll(bit);
        SetBit(floodSet, taken);
        walk.chain.Append(frontBlock + static_cast<size_t>(taken) * setWords);
        EnterBeyond(vis, walk, taken);
    }
    assert(walk.chain.count == baseChain);
}

void BasicFlood(int32_t index, VisCompiler& vis, FloodChain& walk)
{
    VisPortal& source = vis.portals.items[index];
    SetBit(source.floodSet, index);
    walk.chain.count = 0;
    walk.frames.count = 0;
    walk.chain.Append(source.frontSet);
    FloodCluster(vis, walk, source.floodSet, index);
}
