#include "portalflow.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "common/pointsides.h"
#include "separatingplanes.h"

int32_t ClipPointsByPlanes(const Vec4* points, int32_t count, const Plane* planes, int32_t planeCount,
                           ClipBuffers& buffers, const Vec4** result)
{
    const Vec4* current = points;
    for (int32_t p = 0; p < planeCount; ++p) {
        // The kernel's clip leaves empty windings and those beyond its
        // point limit as they are, and every later plane would too.
        if (count == 0 || count > MAX_CLIP_POINTS)
            break;
        const Plane& plane = planes[p];
        uint32_t back, on;
        PointSideMasks(current, count, plane, back, on);
        // With no point behind, the clip rebuilds the same points in the
        // same order: nothing to copy.
        if (back == 0)
            continue;
        const uint32_t all = (count == 32 ? 0u : 1u << count) - 1u;
        // With no point in front only the points on the plane remain.
        const uint32_t onBeyondSecond = on & (on - 1) & ((on & (on - 1)) - 1);
        if ((back | on) == all && onBeyondSecond == 0 && count >= 3) {
            count = 0;
            break;
        }
        Vec4* out = current == buffers.points[0] ? buffers.points[1] : buffers.points[0];
        int32_t made = 0;
        int32_t prev = count - 1;
        for (int32_t cur = 0; cur < count; prev = cur, ++cur) {
            const Vec4& a = current[prev];
            const Vec4& b = current[cur];
            const bool curBack = (back >> cur) & 1;
            if ((back >> prev) & 1) {
                if (!curBack && !((on >> cur) & 1)) {
                    assert(made + 2 <= CLIP_BUFFER_POINTS);
                    out[made++] = EdgeIntersection(a, plane, b);
                    out[made++] = b;
                } else if (!curBack) {
                    assert(made < CLIP_BUFFER_POINTS);
                    out[made++] = b;
                }
            } else if ((on >> prev) & 1) {
                if (!curBack) {
                    assert(made < CLIP_BUFFER_POINTS);
                    out[made++] = b;
                }
            } else {
                assert(made < CLIP_BUFFER_POINTS);
                out[made++] = curBack ? EdgeIntersection(a, plane, b) : b;
            }
        }
        if (made < 3 && count >= 3) {
            count = 0;
            current = out;
            break;
        }
        current = out;
        count = made;
    }
    *result = current;
    return count;
}

// The planes of (source, portal k), made on first use for this source.
// Portal k and its reverse share one winding and so one set of planes.
static inline const Plane* PlanesFor(VisCompiler& vis, FlowSearch& search, int32_t k, int32_t& count)
{
    const int32_t half = vis.portals.count / 2;
    const int32_t w = k < half ? k : k - half;
    FlowSearch::PlaneSlot& slot = search.planeSlots.items[w];
    if (slot.stamp != search.planeGeneration) {
        int32_t sourceCount = 0, passCount = 0;
        const Vec4* source = PortalPoints(vis, search.sourceIndex, sourceCount);
        const Vec4* pass = PortalPoints(vis, k, passCount);
        const int32_t first = search.planes.count;
        search.planes.Grow(first + sourceCount);
        const int32_t made =
            SeparatingPlanes(source, sourceCount, pass, passCount, search.reversedSource, search.planes.items + first);
        search.planes.count = first + made;
        slot.first = first;
        slot.count = made;
        slot.stamp = search.planeGeneration;
    }
    count = slot.count;
    return search.planes.items + slot.first;
}

// Cluster `cluster`'s polygon becomes `points`, or the whole target when
// they do not fit or span no area; queued unless it waits already.
static void KeepReach(FlowSearch& search, FlowReach& reach, int32_t cluster, const Vec4* points, int32_t count)
{
    if (count < 3 || count > MAX_CLIP_POINTS)
        reach.whole = 1;
    else
        std::memcpy(search.reachPoints.items + reach.first, points, sizeof(Vec4) * static_cast<size_t>(count));
    reach.count = count;
    if (!reach.queued) {
        reach.queued = 1;
        search.queue.Append(cluster);
    }
}

bool FlowCluster(VisCompiler& vis, FlowSearch& search)
{
    // Whether pass portal k's reverse is in the target's flood set is bit
    // `targetBit` of the word at `targetWord` in the flood sets' column of
    // that reverse. The columns a search asks are asked again for the
    // source's next targets, which sit in the same or nearby words, where
    // the target's own flood set would be a new row each time.
    const int32_t targetIndex = static_cast<int32_t>(search.target - vis.portals.items);
    const uint64_t* targetWord = vis.floodColumns + (targetIndex >> 6);
    const int32_t targetBit = targetIndex & 63;
    const size_t setWords = static_cast<size_t>(vis.setWords);
    const VisLink* links = search.links.items;
    const uint32_t* listStamp = search.listStamp.items;
    const uint32_t listGeneration = search.listGeneration;
    const int32_t* listFirst = search.listFirst.items;
    const int32_t* listEnd = search.listEnd.items;
    FlowReach* reach = search.reach.items;
    const uint32_t visit = search.visit;
    int32_t targetCount = 0;
    const Vec4* target = PortalPoints(vis, targetIndex, targetCount);

    // Once the search enters the cluster the target leads into, it finds
    // the target's reverse in that cluster's list.
    const int32_t goal = search.target->toCluster;

    search.reachPoints.count = 0;
    search.queue.count = 0;
    const int32_t start = search.source->toCluster;
    reach[start] = FlowReach{visit, 0, 0, 1, 1};
    search.queue.Append(start);

    // A cluster keeps the part of the target the first chain into it
    // leaves. Any later chain into it makes it hold the whole target,
    // which holds every part, and it is searched again. So no chain's line
    // of sight is lost to the one that came first, and a cluster is
    // searched at most twice.
    while (search.queue.count > 0) {
        const int32_t c = search.queue.items[--search.queue.count];
        FlowReach& here = reach[c];
        here.queued = 0;
        const Vec4* from = target;
        int32_t fromCount = targetCount;
        if (!here.whole) {
            fromCount = here.count;
            std::memcpy(search.from, search.reachPoints.items + here.first, sizeof(Vec4) * static_cast<size_t>(fromCount));
            from = search.from;
        }
        if (listStamp[c] != listGeneration)
            continue;
        // Each link asks one column word; asking for them all at once lets
        // their misses overlap.
        for (int32_t n = listFirst[c]; n < listEnd[c]; ++n)
            __builtin_prefetch(targetWord + static_cast<size_t>(links[n].reverse) * setWords);
        for (int32_t n = listFirst[c]; n < listEnd[c]; ++n) {
            const VisLink& link = links[n];
            const int32_t k = link.portal;
            if (k == search.targetReverse)
                return true;
            if (!((targetWord[static_cast<size_t>(link.reverse) * setWords] >> targetBit) & 1))
                continue;
            const int32_t d = link.toCluster;
            FlowReach& there = reach[d];
            const bool reached = there.stamp == visit;
            // The whole target already waits there: no chain adds to it.
            if (reached && there.whole)
                continue;
            // A second chain into a cluster may leave a part of the target
            // the first did not; the cluster takes the whole target then.
            if (reached) {
                KeepReach(search, there, d, nullptr, 0);
                continue;
            }

            int32_t planeCount = 0;
            const Plane* planes = PlanesFor(vis, search, k, planeCount);
            const Vec4* cut = nullptr;
            const int32_t cutCount = ClipPointsByPlanes(from, fromCount, planes, planeCount, search.cut, &cut);
            if (cutCount == 0)
                continue;
            if (d == goal)
                return true;
            there = FlowReach{visit, search.reachPoints.count, 0, 0, 0};
            search.reachPoints.SetCount(search.reachPoints.count + MAX_CLIP_POINTS);
            KeepReach(search, there, d, cut, cutCount);
        }
    }
    return false;
}

// An entry of `stamps` is current when it equals the generation, so the
// per-source tables need no clearing. Sizes the stamps for `size` entries
// and starts a new generation (clearing only on a resize or a wrap).
static uint32_t NewGeneration(Array<uint32_t>& stamps, int32_t size, uint32_t& generation)
{
    if (stamps.count != size) {
        stamps.SetCount(size);
        std::memset(stamps.items, 0, sizeof(uint32_t) * static_cast<size_t>(size));
        generation = 0;
    }
    if (++generation == 0) {
        std::memset(stamps.items, 0, sizeof(uint32_t) * static_cast<size_t>(size));
        generation = 1;
    }
    return generation;
}

// Sizes the search for this compiler and starts a new source.
static void BeginSource(VisCompiler& vis, FlowSearch& search, int32_t index)
{
    const int32_t P = vis.portals.count;
    const int32_t C = vis.clusters.count;
    if (search.reach.count != C) {
        search.reach.SetCount(C);
        std::memset(search.reach.items, 0, sizeof(FlowReach) * static_cast<size_t>(C));
        search.visit = 0;
    }
    if (search.planeSlots.count != P / 2) {
        search.planeSlots.SetCount(P / 2);
        std::memset(search.planeSlots.items, 0, sizeof(FlowSearch::PlaneSlot) * static_cast<size_t>(P / 2));
        search.planeGeneration = 0;
    }
    if (++search.planeGeneration == 0) {
        for (FlowSearch::PlaneSlot& slot : search.planeSlots)
            slot.stamp = 0;
        search.planeGeneration = 1;
    }
    search.planes.count = 0;

    const VisPortal& source = vis.portals.items[index];
    search.source = &source;
    search.sourceIndex = index;
    search.reversedSource = index >= P / 2;

    // A counting sort of the flood set's portals by cluster; taking them in
    // ascending order keeps each cluster's entries in list order.
    const uint32_t generation = NewGeneration(search.listStamp, C, search.listGeneration);
    search.listFirst.SetCount(C);
    search.listEnd.SetCount(C);
    const VisPortal* portals = vis.portals.items;
    search.listed.count = 0;
    int32_t total = 0;
    for (int32_t w = 0; w < vis.setWords; ++w) {
        for (uint64_t bits = source.floodSet[w]; bits; bits &= bits - 1) {
            const int32_t c = portals[w * 64 + __builtin_ctzll(bits)].fromCluster;
            if (search.listStamp.items[c] != generation) {
                search.listStamp.items[c] = generation;
                search.listEnd.items[c] = 0;
                search.listed.Append(c);
            }
            ++search.listEnd.items[c];
            ++total;
        }
    }
    int32_t at = 0;
    for (int32_t n = 0; n < search.listed.count; ++n) {
        const int32_t c = search.listed.items[n];
        search.listFirst.items[c] = at;
        at += search.listEnd.items[c];
        search.listEnd.items[c] = search.listFirst.items[c];
    }
    search.links.SetCount(total);
    for (int32_t w = 0; w < vis.setWords; ++w) {
        for (uint64_t bits = source.floodSet[w]; bits; bits &= bits - 1) {
            const int32_t k = w * 64 + __builtin_ctzll(bits);
            const VisPortal& portal = portals[k];
            const int32_t reverse = ReversePortalIndex(vis, k);
            search.links.items[search.listEnd.items[portal.fromCluster]++] = VisLink{k, reverse, portal.toCluster};
        }
    }
    // Each cluster's entries in the order of the portals' geometry, so that
    // the search takes the same way whatever order the file lists them in.
    const int32_t* rank = vis.flowRank.items;
    for (int32_t n = 0; n < search.listed.count; ++n) {
        const int32_t c = search.listed.items[n];
        std::sort(search.links.items + search.listFirst.items[c], search.links.items + search.listEnd.items[c],
                  [rank](const VisLink& a, const VisLink& b) { return rank[a.portal] < rank[b.portal]; });
    }
}

static void NewVisit(FlowSearch& search)
{
    if (++search.visit == 0) {
        std::memset(search.reach.items, 0, sizeof(FlowReach) * static_cast<size_t>(search.reach.count));
        search.visit = 1;
    }
}

void PortalFlow(int32_t index, VisCompiler& vis, FlowSearch& search)
{
    BeginSource(vis, search, index);

    const int32_t P = vis.portals.count;
    const int32_t half = P / 2;
    VisPortal& q = vis.portals.items[index];
    const int32_t reverseOfSource = ReversePortalIndex(vis, index);
    // Only this item writes q's row during the phase; the mirror images
    // of its marks are made once the phase is over.
    uint64_t* marks = q.visSet;

    // Each pair is searched once, from the portal that comes first in an
    // order of the portals' own geometry: the cut is not the same from
    // either end, and the file's record order must not decide it.
    const int32_t* rank = vis.flowRank.items;
    const int32_t own = rank[index];

    // Portals leaving the cluster q leads into are seen straight through q.
    for (int32_t n = vis.firstLink.items[q.toCluster]; n < vis.firstLink.items[q.toCluster + 1]; ++n) {
        const int32_t k = vis.links.items[n].portal;
        if (rank[k] > own)
            SetBit(marks, k);
    }

    // Every other candidate i needs its reverse in q's flood set: walk the
    // set bits instead of testing all later ones. The pairs are
    // independent, so their order changes no result. Whether q's reverse
    // is in i's flood set is bit i of one column of the flood sets.
    const uint64_t* floodedBy = vis.floodColumns + static_cast<size_t>(reverseOfSource) * vis.setWords;
    for (int32_t w = 0; w < vis.setWords; ++w) {
        uint64_t bits = q.floodSet[w];
        while (bits) {
            const int32_t j = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            const int32_t i = j < half ? j + half : j - half;
            if (rank[i] <= own || !TestBit(floodedBy, i))
                continue;
            VisPortal& r = vis.portals.items[i];
            if (r.fromCluster == q.toCluster)
                continue;  // marked above
            if (q.toCluster == r.toCluster) {
                SetBit(marks, i);
                continue;
            }
            NewVisit(search);
            search.target = &r;
            search.targetReverse = j;
            if (FlowCluster(vis, search))
                SetBit(marks, i);
        }
    }
}

void MarkFloodPairs(int32_t index, VisCompiler& vis)
{
    const VisPortal& q = vis.portals.items[index];
    uint64_t* seen = q.visSet;
    // The flow marks q and i when i's reverse is in q's flood set; q's own
    // bit stands for its reverse, which it always sees.
    for (int32_t w = 0; w < vis.setWords; ++w)
        for (uint64_t bits = q.floodSet[w]; bits; bits &= bits - 1)
            SetBit(seen, ReversePortalIndex(vis, w * 64 + __builtin_ctzll(bits)));
}
