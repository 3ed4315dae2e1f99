#include "basicflood.h"

#include "portalflow.h"

// Whether some point lies less than ON_EPSILON in front of the plane.
static inline bool SomeNotInFront(const Vec4* points, int32_t count, const Plane& plane)
{
    for (int32_t i = 0; i < count; ++i)
        if (Dot4(points[i], plane) < ON_EPSILON)
            return true;
    return false;
}

// Whether every point lies more than ON_EPSILON behind one of the planes.
static inline bool BehindOne(const Vec4* points, int32_t count, const Plane* planes, int32_t planeCount)
{
    for (int32_t p = 0; p < planeCount; ++p) {
        bool behind = true;
        for (int32_t i = 0; i < count && behind; ++i)
            behind = Dot4(points[i], planes[p]) <= -ON_EPSILON;
        if (behind)
            return true;
    }
    return false;
}

// Takes what lies beyond `passed` in front of it (its words ahead) and in
// front of the source, not taken yet, that a line through the source and
// then `passed` can cross.
static inline void TakeBeyond(const VisCompiler& vis, FloodWork& work, int32_t source, const uint64_t* sourceFront,
                              uint64_t* floodSet, int32_t passed)
{
    const VisListWord* ahead = vis.aheadWords + vis.aheadFirst.items[passed];
    const int32_t count = vis.aheadCount.items[passed];
    int32_t sourceCount = 0, passedCount = 0;
    const Vec4* sourcePoints = PortalPoints(vis, source, sourceCount);
    const Vec4* passedPoints = PortalPoints(vis, passed, passedCount);
    // The separating planes of the source and `passed`, made when a
    // candidate first asks for them.
    int32_t planeCount = 0;
    bool planesMade = passed == source;
    for (int32_t n = 0; n < count; ++n) {
        const int32_t w = ahead[n].word;
        uint64_t taken = ahead[n].bits & sourceFront[w] & ~floodSet[w];
        for (uint64_t rest = taken; rest; rest &= rest - 1) {
            const int32_t m = w * 64 + __builtin_ctzll(rest);
            const Plane& plane = vis.portals.items[m].plane;
            bool keep = SomeNotInFront(sourcePoints, sourceCount, plane) &&
                        SomeNotInFront(passedPoints, passedCount, plane);
            if (keep && passed != source) {
                if (!planesMade) {
                    work.planes.SetCount(sourceCount > 0 ? sourceCount : 1);
                    planeCount = SeparatingPlanes(sourcePoints, sourceCount, passedPoints, passedCount,
                                                  source >= vis.portals.count / 2, work.planes.items);
                    planesMade = true;
                }
                int32_t candidateCount = 0;
                const Vec4* candidate = PortalPoints(vis, m, candidateCount);
                keep = !BehindOne(candidate, candidateCount, work.planes.items, planeCount);
            }
            if (!keep)
                taken &= ~(uint64_t(1) << (m & 63));
        }
        if (taken == 0)
            continue;
        floodSet[w] |= taken;
        for (; taken; taken &= taken - 1)
            work.pending.Append(w * 64 + __builtin_ctzll(taken));
    }
}

void BasicFlood(int32_t index, VisCompiler& vis, FloodWork& work)
{
    VisPortal& source = vis.portals.items[index];
    uint64_t* floodSet = source.floodSet;
    SetBit(floodSet, index);
    work.pending.count = 0;
    TakeBeyond(vis, work, index, source.frontSet, floodSet, index);
    while (work.pending.count > 0) {
        const int32_t k = work.pending.items[--work.pending.count];
        TakeBeyond(vis, work, index, source.frontSet, floodSet, k);
    }
}
