#include "basicflood.h"

#include <cassert>

// True when portal k lies in front of the chain's portals from index
// `first` to `last`. The newest is asked first: it rejects most candidates
// at once, and the order of an all-of test does not change its answer.
static bool InFrontOfChain(const Array<const uint64_t*>& chain, int32_t first, int32_t last, int32_t k)
{
    const int32_t word = k >> 6;
    const uint64_t bit = uint64_t(1) << (k & 63);
    for (int32_t d = last; d >= first; --d)
        if (!(chain.items[d][word] & bit))
            return false;
    return true;
}

static void EnterCluster(const VisCompiler& vis, FloodChain& walk, int32_t cluster)
{
    const int32_t first = vis.firstListWord.items[cluster];
    const int32_t end = vis.firstListWord.items[cluster + 1];
    walk.frames.Append(FloodFrame{first, end, first < end ? vis.listWords.items[first].bits : 0});
}

// The walk takes a cluster's portals in list order, each that is not yet
// flooded and lies in front of every chain portal. It asks those questions
// a word of 64 portals at a time: a portal left out now stays out at this
// level, since the flood only grows and the chain below is unchanged when
// the walk comes back.
void FloodCluster(VisCompiler& vis, FloodChain& walk, uint64_t* floodSet, int32_t cluster)
{
    // chain.count == frames.count + 1 on entry; each frame pushed below
    // brings its portal, and popping the frame drops it again.
    const int32_t baseChain = walk.chain.count;
    const int32_t baseFrames = walk.frames.count;
    const VisListWord* listWords = vis.listWords.items;
    const uint64_t* sourceFront = walk.chain.items[0];
    EnterCluster(vis, walk, cluster);
    while (walk.frames.count > baseFrames) {
        FloodFrame& frame = walk.frames.items[walk.frames.count - 1];
        if (frame.pending == 0) {
            if (++frame.word < frame.end) {
                frame.pending = listWords[frame.word].bits;
                continue;
            }
            --walk.frames.count;
            if (walk.chain.count > baseChain)
                --walk.chain.count;
            continue;
        }
        const int32_t w = listWords[frame.word].word;
        const int32_t newest = walk.chain.count - 1;
        // The source's own sets are in cache; the newest chain portal's
        // front set is asked only when they leave something.
        uint64_t candidates = frame.pending & ~floodSet[w] & sourceFront[w];
        if (candidates)
            candidates &= walk.chain.items[newest][w];
        int32_t taken = -1;
        while (candidates) {
            const uint64_t bit = candidates & (0 - candidates);
            candidates &= candidates - 1;
            const int32_t k = w * 64 + __builtin_ctzll(bit);
            if (InFrontOfChain(walk.chain, 1, newest - 1, k)) {
                frame.pending &= ~(bit | (bit - 1));
                taken = k;
                break;
            }
        }
        if (taken < 0) {
            frame.pending = 0;
            continue;
        }
        SetBit(floodSet, taken);
        const VisPortal& passed = vis.portals.items[taken];
        walk.chain.Append(passed.frontSet);
        EnterCluster(vis, walk, passed.toCluster);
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
    FloodCluster(vis, walk, source.floodSet, source.toCluster);
}
