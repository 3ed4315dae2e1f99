#include "basicflood.h"

#include <cassert>

#include "visscratch.h"

// True when portal k lies in front of every portal of the chain. The
// newest portal is asked first: it rejects most candidates at once, and
// the order of an all-of test does not change its answer.
static bool InFrontOfChain(const Array<const uint64_t*>& chain, int32_t k)
{
    const int32_t word = k >> 6;
    const uint64_t bit = uint64_t(1) << (k & 63);
    for (int32_t d = chain.count - 1; d >= 0; --d)
        if (!(chain.items[d][word] & bit))
            return false;
    return true;
}

void FloodCluster(VisCompiler& vis, FloodChain& walk, uint64_t* floodSet, int32_t cluster)
{
    // chain.count == frames.count + 1 on entry; each frame pushed below
    // brings its portal, and popping the frame drops it again.
    const int32_t baseChain = walk.chain.count;
    const int32_t baseFrames = walk.frames.count;
    const VisLink* links = vis.links.items;
    const int32_t* firstLink = vis.firstLink.items;
    walk.frames.Append(FloodFrame{firstLink[cluster], firstLink[cluster + 1]});
    while (walk.frames.count > baseFrames) {
        FloodFrame& frame = walk.frames.items[walk.frames.count - 1];
        if (frame.next >= frame.end) {
            --walk.frames.count;
            if (walk.chain.count > baseChain)
                --walk.chain.count;
            continue;
        }
        const VisLink& link = links[frame.next++];
        const int32_t k = link.portal;
        if (TestBit(floodSet, k) || !InFrontOfChain(walk.chain, k))
            continue;
        SetBit(floodSet, k);
        walk.chain.Append(vis.portals.items[k].frontSet);
        walk.frames.Append(FloodFrame{firstLink[link.toCluster], firstLink[link.toCluster + 1]});
    }
    assert(walk.chain.count == baseChain);
}

void BasicFlood(int32_t index, VisCompiler& vis)
{
    VisScratch* scratch = AcquireScratch(vis);
    FloodChain& walk = scratch->flood;
    VisPortal& source = vis.portals.items[index];
    SetBit(source.floodSet, index);
    walk.chain.count = 0;
    walk.frames.count = 0;
    walk.chain.Append(source.frontSet);
    FloodCluster(vis, walk, source.floodSet, source.toCluster);
    ReleaseScratch(vis, scratch);
}
