#include "portalfront.h"

#include <cassert>
#include <cstring>

#include "common/pointsides.h"

// Whether any of the points lies in front of the plane; stops at the
// first run of 32 points that holds one.
static inline bool AnyPointInFront(const Vec4* points, int32_t count, const Plane& plane)
{
    for (int32_t i = 0; i < count; i += 32) {
        const int32_t n = count - i < 32 ? count - i : 32;
        uint32_t back, on;
        PointSideMasks(points + i, n, plane, back, on);
        const uint32_t all = n == 32 ? ~0u : (1u << n) - 1u;
        if (all & ~(back | on))
            return true;
    }
    return false;
}

// Bits first .. first + 63 of `set` or-ed with `bits`, bit n of `bits` for
// bit first + n; set has `words` words and no bit of `bits` lies beyond.
static inline void OrBitsAt(uint64_t* set, int32_t words, int32_t first, uint64_t bits)
{
    const int32_t w = first >> 6;
    const int32_t shift = first & 63;
    set[w] |= bits << shift;
    if (shift != 0 && w + 1 < words)
        set[w + 1] |= bits >> (64 - shift);
}

// Whether any of bits lo .. lo + len - 1 of `bits` is set, 1 <= len <= 64,
// without a branch: which windings have a point in front cannot be
// guessed. `bits` has a word to spare beyond the last bit asked.
static inline uint64_t AnyBitOf(const uint64_t* bits, int32_t lo, int32_t len)
{
    const int32_t w = lo >> 6;
    const int32_t shift = lo & 63;
    // (x << 1) << (63 - shift) is x << (64 - shift), and 0 for shift 0.
    const uint64_t window = (bits[w] >> shift) | ((bits[w + 1] << 1) << (63 - shift));
    return (window & (~uint64_t(0) >> (64 - len))) != 0;
}

// The points of a run of windings, at most this many, are classified
// against one plane into bits kept on the stack.
constexpr int32_t RUN_POINT_LIMIT = 64 * 64;

static void AttachSets(VisCompiler& vis, int32_t n)
{
    const int32_t bytes = static_cast<int32_t>((static_cast<int64_t>(vis.portals.count) + 7) / 8);
    const size_t offset = static_cast<size_t>(n) * static_cast<size_t>(vis.setWords);
    VisPortal& p = vis.portals.items[n];
    p.frontSet = vis.frontBlock + offset;
    p.floodSet = vis.floodBlock + offset;
    p.visSet = vis.visBlock + offset;
    p.frontSetLength = p.floodSetLength = p.visSetLength = bytes;
}

static void FillAheadWords(VisCompiler& vis, int32_t n)
{
    const VisPortal& p = vis.portals.items[n];
    const int32_t c = p.toCluster;
    VisListWord* ahead = vis.aheadWords + vis.aheadFirst.items[n];
    int32_t kept = 0;
    for (int32_t w = vis.firstListWord.items[c]; w < vis.firstListWord.items[c + 1]; ++w) {
        const VisListWord& list = vis.listWords.items[w];
        const uint64_t bits = list.bits & p.frontSet[list.word];
        if (bits)
            ahead[kept++] = VisListWord{list.word, bits};
    }
    vis.aheadCount.items[n] = kept;
}

// The front sets of portals [first, end), and with `reverses` those of
// their reverses too, from the same distances (the range then holds
// forward portals only). The windings go by in runs of 64 whose points
// stay in the first-level cache while every portal of the range is tested
// against them, a run's answers making one word: first which of the run's
// points lie in front, then which windings hold one.
static void ComputeFrontRange(int32_t first, int32_t end, bool reverses, VisCompiler& vis)
{
    const int32_t N = vis.portals.count / 2;
    assert(!reverses || end <= N);
    for (int32_t n = first; n < end; ++n) {
        AttachSets(vis, n);
        if (reverses)
            AttachSets(vis, n + N);
    }

    // Portal j and its reverse N + j share one winding, so one answer
    // serves both.
    const Vec4* points = vis.points.items;
    const int32_t* firstPoint = vis.firstPoint.items;
    uint64_t front[RUN_POINT_LIMIT / 64 + 1];
    uint64_t frontOfReverse[RUN_POINT_LIMIT / 64 + 1];
    for (int32_t run = 0; run < N; run += 64) {
        const int32_t runEnd = run + 64 < N ? run + 64 : N;
        const int32_t base = firstPoint[run];
        const int32_t count = firstPoint[runEnd] - base;
        bool plain = count <= RUN_POINT_LIMIT;
        for (int32_t j = run; j < runEnd && plain; ++j)
            plain = firstPoint[j + 1] - firstPoint[j] >= 1 && firstPoint[j + 1] - firstPoint[j] <= 64;
        for (int32_t n = first; n < end; ++n) {
            const Plane plane = vis.portals.items[n].plane;
            uint64_t bits = 0, reverseBits = 0;
            if (plain) {
                for (int32_t i = 0; i < count; i += 32) {
                    const int32_t k = count - i < 32 ? count - i : 32;
                    uint32_t on, below, above;
                    PointSignMasks(points + base + i, k, plane, on, below, above);
                    const uint32_t all = k == 32 ? ~0u : (1u << k) - 1u;
                    const uint64_t word = all & ~(on | below);
                    const uint64_t reverseWord = all & ~(on | above);
                    if ((i & 63) == 0) {
                        front[i >> 6] = word;
                        frontOfReverse[i >> 6] = reverseWord;
                    } else {
                        front[i >> 6] |= word << 32;
                        frontOfReverse[i >> 6] |= reverseWord << 32;
                    }
                }
                front[(count + 63) >> 6] = 0;
                frontOfReverse[(count + 63) >> 6] = 0;
                for (int32_t j = run; j < runEnd; ++j) {
                    const int32_t lo = firstPoint[j] - base;
                    const int32_t len = firstPoint[j + 1] - firstPoint[j];
                    bits |= AnyBitOf(front, lo, len) << (j - run);
                    reverseBits |= AnyBitOf(frontOfReverse, lo, len) << (j - run);
                }
            } else {
                const Plane reversePlane = reverses ? vis.portals.items[n + N].plane : plane;
                for (int32_t j = run; j < runEnd; ++j) {
                    const Vec4* w = points + firstPoint[j];
                    const int32_t len = firstPoint[j + 1] - firstPoint[j];
                    if (AnyPointInFront(w, len, plane))
                        bits |= uint64_t(1) << (j - run);
                    if (reverses && AnyPointInFront(w, len, reversePlane))
                        reverseBits |= uint64_t(1) << (j - run);
                }
            }
            uint64_t* set = vis.portals.items[n].frontSet;
            set[run >> 6] |= bits;
            OrBitsAt(set, vis.setWords, N + run, bits);
            if (reverses) {
                uint64_t* reverseSet = vis.portals.items[n + N].frontSet;
                reverseSet[run >> 6] |= reverseBits;
                OrBitsAt(reverseSet, vis.setWords, N + run, reverseBits);
            }
        }
    }

    for (int32_t n = first; n < end; ++n) {
        FillAheadWords(vis, n);
        if (reverses)
            FillAheadWords(vis, n + N);
    }
}

void ComputePortalFront(int32_t index, VisCompiler& vis) { ComputeFrontRange(index, index + 1, false, vis); }

void ComputeFrontBlock(int32_t block, VisCompiler& vis)
{
    const int32_t first = block * FRONT_BLOCK_PORTALS;
    const int32_t N = vis.portals.count / 2;
    ComputeFrontRange(first, first + FRONT_BLOCK_PORTALS < N ? first + FRONT_BLOCK_PORTALS : N, true, vis);
}
