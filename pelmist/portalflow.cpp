#include "portalflow.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "common/pointsides.h"

int32_t SeparatingPlanes(const Winding& source, const Winding& pass, bool reversed, Plane* out)
{
    return SeparatingPlanes(source.items, source.count, pass.items, pass.count, reversed, out);
}

int32_t SeparatingPlanes(const Vec4* source, int32_t n, const Vec4* pass, int32_t m, bool reversed, Plane* out)
{
    int32_t made = 0;
    if (m == 0)
        return 0;
    for (int32_t e = 0; e < n; ++e) {
        const Vec4& start = source[e];
        const Vec4 edge = Sub(source[e + 1 == n ? 0 : e + 1], start);
        for (int32_t j = 0; j < m; ++j) {
            const Vec4 v = Cross(Sub(pass[j], start), edge);
            // The pass point lies on the edge's line: no plane through it.
            if (Dot4(v, v) < ON_EPSILON)
                continue;
            Plane plane = Normalize(v);
            plane.w = -Dot4(plane, start);
            // Far out the squared length overflows and the plane comes out
            // NaN or infinite; such a plane separates nothing.
            if (!IsFiniteVec(plane))
                continue;
            if (reversed)
                plane = Negate(plane);
            if (AllWithinEpsilonInFront(pass, m, plane)) {
                out[made++] = plane;
                break;
            }
        }
    }
    return made;
}

int32_t ClipPointsByPlanes(const Vec4* points, int32_t count, const Plane* planes, int32_t planeCount,
                           FlowStackEntry& entry, const Vec4** result)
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
        Vec4* out = current == entry.buffers[0] ? entry.buffers[1] : entry.buffers[0];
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

static FlowStackEntry& StackEntry(FlowSearch& search, int32_t level)
{
    while (search.stack.count <= level)
        search.stack.Append(std::make_unique<FlowStackEntry>());
    return *search.stack.items[level];
}

// The planes of (source, portal k), made on first use for this source.
// Portal k and its reverse share one winding and so one set of planes.
static inline const Plane* PlanesFor(VisCompiler& vis, FlowSearch& search, int32_t k, int32_t& count)
{
    const int32_t half = vis.portals.count / 2;
    const int32_t w = k < half ? k : k - half;
    FlowSearch::PlaneSlot& slot = search.planeSlots.items[w];
    if (slot.stamp != search.planeGeneration) {
        const int32_t s = search.sourceWinding;
        const int32_t sourceFirst = vis.firstPoint.items[s];
        const int32_t sourceCount = vis.firstPoint.items[s + 1] - sourceFirst;
        const int32_t first = search.planes.count;
        search.planes.Grow(first + sourceCount);
        const int32_t passFirst = vis.firstPoint.items[w];
        const int32_t made = SeparatingPlanes(vis.points.items + sourceFirst, sourceCount,
                                              vis.points.items + passFirst, vis.firstPoint.items[w + 1] - passFirst,
                                              search.reversedSource, search.planes.items + first);
        search.planes.count = first + made;
        slot.first = first;
        slot.count = made;
        slot.stamp = search.planeGeneration;
    }
    count = slot.count;
    return search.planes.items + slot.first;
}

bool FlowCluster(VisCompiler& vis, FlowSearch& search)
{
    assert(search.depth == 1);
    // Whether pass portal k's reverse is in the target's flood set is bit
    // `targetBit` of the word at `targetWord` in the flood sets' column of
    // that reverse. The columns a search asks are asked again for the
    // source's next targets, which sit in the same or nearby words, where
    // the target's own flood set would be a new row each time.
    const int32_t targetIndex = static_cast<int32_t>(search.target - vis.portals.items);
    const uint64_t* targetWord = vis.floodColumns + (targetIndex >> 6);
    const int32_t targetBit = targetIndex & 63;
    const size_t setWords = static_cast<size_t>(vis.setWords);
    const VisPortal* portals = vis.portals.items;
    const VisLink* links = search.links.items;
    const uint32_t* listStamp = search.listStamp.items;
    const uint32_t listGeneration = search.listGeneration;
    const int32_t* listFirst = search.listFirst.items;
    const int32_t* listEnd = search.listEnd.items;
    uint32_t* stamps = search.visitStamp.items;
    const uint32_t visit = search.visit;

    // Once the search enters the cluster the target leads into, it finds
    // the target's reverse in that cluster's list: what it would explore
    // first from there cannot find anything, the one cluster that lists
    // the reverse being entered already.
    const int32_t goal = search.target->toCluster;

    FlowStackEntry* top = search.stack.items[0].get();
    const int32_t start = top->portal->toCluster;
    const bool startListed = listStamp[start] == listGeneration;
    top->next = startListed ? listFirst[start] : 0;
    top->end = startListed ? listEnd[start] : 0;
    stamps[start] = visit;
    // Each cluster entered asks one column word per portal of its list;
    // asking for them all at once lets their misses overlap.
    for (int32_t n = top->next; n < top->end; ++n)
        __builtin_prefetch(targetWord + static_cast<size_t>(links[n].reverse) * setWords);

    // Depth-first on an explicit stack, in the order a recursion over the
    // cluster lists would take.
    while (search.depth > 0) {
        if (top->next >= top->end) {
            if (--search.depth > 0)
                top = search.stack.items[search.depth - 1].get();
            continue;
        }
        const VisLink& link = links[top->next++];
        const int32_t k = link.portal;
        if (k == search.targetReverse)
            return true;
        // Both filters at once: one hard-to-predict branch instead of two.
        const bool flooded = (targetWord[static_cast<size_t>(link.reverse) * setWords] >> targetBit) & 1;
        const bool enter = (stamps[link.toCluster] != visit) & flooded;
        if (!enter)
            continue;

        int32_t planeCount = 0;
        const Plane* planes = PlanesFor(vis, search, k, planeCount);
        FlowStackEntry& entry = StackEntry(search, search.depth);
        entry.count = ClipPointsByPlanes(top->points, top->count, planes, planeCount, entry, &entry.points);
        if (entry.count == 0)
            continue;
        if (link.toCluster == goal)
            return true;
        entry.portal = &portals[k];
        const bool listed = listStamp[link.toCluster] == listGeneration;
        entry.next = listed ? listFirst[link.toCluster] : 0;
        entry.end = listed ? listEnd[link.toCluster] : 0;
        stamps[link.toCluster] = visit;
        for (int32_t n = entry.next; n < entry.end; ++n)
            __builtin_prefetch(targetWord + static_cast<size_t>(links[n].reverse) * setWords);
        ++search.depth;
        top = &entry;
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
    if (search.visitStamp.count != C) {
        search.visitStamp.SetCount(C);
        std::memset(search.visitStamp.items, 0, sizeof(uint32_t) * static_cast<size_t>(C));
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
    search.sourceWinding = search.reversedSource ? index - P / 2 : index;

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
}

static void NewVisit(FlowSearch& search)
{
    if (++search.visit == 0) {
        std::memset(search.visitStamp.items, 0, sizeof(uint32_t) * static_cast<size_t>(search.visitStamp.count));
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

    // Portals leaving the cluster q leads into are seen straight through q.
    for (int32_t n = vis.firstLink.items[q.toCluster]; n < vis.firstLink.items[q.toCluster + 1]; ++n) {
        const int32_t k = vis.links.items[n].portal;
        if (k > index)
            SetBit(marks, k);
    }

    // Every other candidate i needs its reverse in q's flood set: walk the
    // set bits instead of testing all later indices. The pairs are
    // independent, so their order changes no result. Whether q's reverse
    // is in i's flood set is bit i of one column of the flood sets.
    const uint64_t* floodedBy = vis.floodColumns + static_cast<size_t>(reverseOfSource) * vis.setWords;
    for (int32_t w = 0; w < vis.setWords; ++w) {
        uint64_t bits = q.floodSet[w];
        while (bits) {
            const int32_t j = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            const int32_t i = j < half ? j + half : j - half;
            if (i <= index || !TestBit(floodedBy, i))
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
            FlowStackEntry& first = StackEntry(search, 0);
            const int32_t winding = i < half ? i : i - half;
            first.points = vis.points.items + vis.firstPoint.items[winding];
            first.count = vis.firstPoint.items[winding + 1] - vis.firstPoint.items[winding];
            first.portal = &q;
            search.depth = 1;
            if (FlowCluster(vis, search))
                SetBit(marks, i);
            search.depth = 0;
        }
    }
}
