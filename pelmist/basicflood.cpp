#include "basicflood.h"

#include <cassert>
#include <cstring>

static void EnterBeyond(const VisCompiler& vis, FloodChain& walk, int32_t passed)
{
    const int64_t first = vis.aheadFirst.items[passed];
    walk.frames.Append(FloodFrame{first - 1, first + vis.aheadCount.items[passed], 0});
}

// The middle portals of the chain, chain[1 .. top], asked which of
// `pending` at word w lie in front of all of them. The walk asks the same
// word again at deeper levels and after coming back up, and each time
// most of the chain below is unchanged: the answer is and-ed on from the
// deepest memo of w that still holds, up to `top` or until nothing of
// `pending` is left, and remembered where it stopped. A miss on the words
// of a front set is what the walk waits for most.
static uint64_t MiddleChainAnswer(FloodChain& walk, int32_t w, int32_t top, uint64_t pending)
{
    FloodMemo* memo = walk.memo.items + static_cast<size_t>(w) * FLOOD_MEMO_DEPTH;
    const uint32_t* pushes = walk.pushes.items;
    int32_t n = walk.memoCount.items[w];
    // A memo that no longer holds never holds again: its portal was popped.
    while (n > 0 && (memo[n - 1].level > top || pushes[memo[n - 1].level] != memo[n - 1].push))
        --n;
    int32_t level = 0;
    uint64_t value = ~uint64_t(0);
    if (n > 0) {
        level = memo[n - 1].level;
        value = memo[n - 1].value;
    }
    const int32_t known = level;
    while (level < top && (pending & value) != 0) {
        ++level;
        value &= walk.chain.items[level][w];
    }
    if (level > known) {
        if (n == FLOOD_MEMO_DEPTH) {
            std::memmove(memo, memo + 1, sizeof(FloodMemo) * (FLOOD_MEMO_DEPTH - 1));
            --n;
        }
        memo[n++] = FloodMemo{pushes[level], level, value};
    }
    walk.memoCount.items[w] = static_cast<uint8_t>(n);
    return value;
}

// The depth-first walk beyond portal `passed` (the source itself, or the
// last portal of walk.chain), with walk.chain and walk.pushes holding the
// source and the portals passed to reach it. Runs on its own stack rather
// than recursing: a chain can be as long as the number of portals.
//
// The walk takes a cluster's portals in list order, each that is not yet
// flooded and lies in front of every chain portal. It asks the chain a
// word of 64 portals at a time, once per word: the chain below a level
// does not change while the level is scanned, so a portal left out stays
// out; only the flood set grows and is asked again before each take.
// The newest chain portal's answer comes with the level's words, the
// source's from its own front set, which stays in cache, and the portals
// in between answer through their memos.
static void FloodCluster(VisCompiler& vis, FloodChain& walk, uint64_t* floodSet, int32_t passed)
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
                const int32_t top = walk.chain.count - 2;
                if (pending != 0 && top >= 1)
                    pending &= MiddleChainAnswer(walk, w, top, pending);
                frame.pending = pending;
                continue;
            }
            --walk.frames.count;
            if (walk.chain.count > baseChain) {
                --walk.chain.count;
                --walk.pushes.count;
            }
            continue;
        }
        const uint64_t bit = candidates & (0 - candidates);
        frame.pending &= ~(bit | (bit - 1));
        const int32_t taken = ahead[frame.word].word * 64 + __builtin_ctzll(bit);
        SetBit(floodSet, taken);
        walk.chain.Append(frontBlock + static_cast<size_t>(taken) * setWords);
        walk.pushes.Append(++walk.pushCount);
        EnterBeyond(vis, walk, taken);
    }
    assert(walk.chain.count == baseChain);
}

void BasicFlood(int32_t index, VisCompiler& vis, FloodChain& walk)
{
    VisPortal& source = vis.portals.items[index];
    SetBit(source.floodSet, index);
    walk.chain.count = 0;
    walk.pushes.count = 0;
    walk.frames.count = 0;
    walk.chain.Append(source.frontSet);
    // A source takes each portal at most once, so its push numbers are
    // unique; the memos start afresh with it.
    walk.pushCount = 0;
    walk.pushes.Append(0);
    if (walk.memoCount.count != vis.setWords) {
        walk.memoCount.SetCount(vis.setWords);
        walk.memo.SetCount(static_cast<int32_t>(static_cast<int64_t>(vis.setWords) * FLOOD_MEMO_DEPTH));
    }
    std::memset(walk.memoCount.items, 0, static_cast<size_t>(vis.setWords));
    FloodCluster(vis, walk, source.floodSet, index);
}
