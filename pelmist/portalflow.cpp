#include "portalflow.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>

#include "visscratch.h"

FlowSearch::~FlowSearch()
{
    for (int32_t i = 0; i < stack.count; ++i)
        delete stack.items[i];
}

int32_t SeparatingPlanes(const Winding& source, const Winding& pass, bool reversed, Plane* out)
{
    const int32_t n = source.count;
    const int32_t m = pass.count;
    int32_t made = 0;
    if (m == 0)
        return 0;
    for (int32_t e = 0; e < n; ++e) {
        const Vec4& start = source.items[e];
        const Vec4 edge = Sub(source.items[e + 1 == n ? 0 : e + 1], start);
        for (int32_t j = 0; j < m; ++j) {
            const Vec4 v = Cross(Sub(pass.items[j], start), edge);
            // The pass point lies on the edge's line: no plane through it.
            if (Dot4(v, v) < ON_EPSILON)
                continue;
            Plane plane = Normalize(v);
            plane.w = -Dot4(plane, start);
            if (reversed)
                plane = Negate(plane);
            bool passInFront = true;
            for (int32_t w = 0; w < m; ++w) {
                if (std::signbit(Dot4(pass.items[w], plane) + ON_EPSILON)) {
                    passInFront = false;
                    break;
                }
            }
            if (passInFront) {
                out[made++] = plane;
                break;
            }
        }
    }
    return made;
}

void ClipToSeparators(const Winding& previous, const Winding& source, const Winding& pass, bool reversed,
                      Winding& out)
{
    CopyWinding(out, previous);
    Array<Plane> planes;
    planes.SetCount(source.count);
    int32_t count = SeparatingPlanes(source, pass, reversed, planes.items);
    for (int32_t i = 0; i < count; ++i)
        ClipWinding(out, planes.items[i]);
}

// The kernel's point classification of `count` points, with the signed
// distances formed exactly as Dot4 forms them (products, then the lanes
// summed w, z, y, x), four points at a time. True when any point is behind.
static inline bool ClassifyPoints(const Vec4* points, int32_t count, const Plane& plane, int* sides)
{
    int32_t i = 0;
    int back = 0;
#ifdef GEOMETRY_SSE
    const __m128 p = Load(plane);
    const __m128 epsilon = _mm_set1_ps(ON_EPSILON);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        __m128 m0 = _mm_mul_ps(p, Load(points[i]));
        __m128 m1 = _mm_mul_ps(p, Load(points[i + 1]));
        __m128 m2 = _mm_mul_ps(p, Load(points[i + 2]));
        __m128 m3 = _mm_mul_ps(p, Load(points[i + 3]));
        _MM_TRANSPOSE4_PS(m0, m1, m2, m3);  // m0 the x products ... m3 the w products
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(m3, m2), m1), m0);
        const int on = _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(d, magnitude), epsilon));
        const int negative = _mm_movemask_ps(_mm_cmplt_ps(d, zero));
        for (int j = 0; j < 4; ++j)
            sides[i + j] = (on >> j) & 1 ? SIDE_ON : (negative >> j) & 1 ? SIDE_BACK : SIDE_FRONT;
        back |= negative & ~on;
    }
#endif
    for (; i < count; ++i) {
        float d = Dot4(plane, points[i]);
        sides[i] = std::fabs(d) < ON_EPSILON ? SIDE_ON : d < 0.0f ? SIDE_BACK : SIDE_FRONT;
        back |= sides[i] == SIDE_BACK;
    }
    return back != 0;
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
        int sides[MAX_CLIP_POINTS];
        // With no point behind, the clip rebuilds the same points in the
        // same order: nothing to copy.
        if (!ClassifyPoints(current, count, plane, sides))
            continue;
        Vec4* out = current == entry.buffers[0] ? entry.buffers[1] : entry.buffers[0];
        int32_t made = 0;
        int32_t prev = count - 1;
        for (int32_t cur = 0; cur < count; prev = cur, ++cur) {
            const Vec4& a = current[prev];
            const Vec4& b = current[cur];
            switch (sides[prev]) {
            case SIDE_FRONT:
                assert(made < CLIP_BUFFER_POINTS);
                out[made++] = sides[cur] == SIDE_BACK ? EdgeIntersection(a, plane, b) : b;
                break;
            case SIDE_BACK:
                if (sides[cur] == SIDE_FRONT) {
                    assert(made + 2 <= CLIP_BUFFER_POINTS);
                    out[made++] = EdgeIntersection(a, plane, b);
                    out[made++] = b;
                } else if (sides[cur] == SIDE_ON) {
                    assert(made < CLIP_BUFFER_POINTS);
                    out[made++] = b;
                }
                break;
            default:
                if (sides[cur] != SIDE_BACK) {
                    assert(made < CLIP_BUFFER_POINTS);
                    out[made++] = b;
                }
                break;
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
        search.stack.Append(new FlowStackEntry);
    return *search.stack.items[level];
}

// The planes of (source, portal k), made on first use for this source.
static inline const Plane* PlanesFor(VisCompiler& vis, FlowSearch& search, int32_t k, int32_t& count)
{
    if (search.planeStamp.items[k] != search.planeGeneration) {
        const Winding& source = *search.source->winding;
        const int32_t first = search.planes.count;
        search.planes.Grow(first + source.count);
        int32_t made = SeparatingPlanes(source, *vis.portals.items[k].winding, search.reversedSource,
                                        search.planes.items + first);
        search.planes.count = first + made;
        search.planeFirst.items[k] = first;
        search.planeCount.items[k] = made;
        search.planeStamp.items[k] = search.planeGeneration;
    }
    count = search.planeCount.items[k];
    return search.planes.items + search.planeFirst.items[k];
}

bool FlowCluster(VisCompiler& vis, FlowSearch& search)
{
    assert(search.depth == 1);
    const uint64_t* targetFlood = search.target->floodSet;
    const VisPortal* portals = vis.portals.items;
    const VisLink* links = search.links.items;
    const int32_t* firstLink = search.firstLink.items;
    uint32_t* stamps = search.visitStamp.items;
    const uint32_t visit = search.visit;

    FlowStackEntry* top = search.stack.items[0];
    const int32_t start = top->portal->toCluster;
    top->next = firstLink[start];
    top->end = firstLink[start + 1];
    stamps[start] = visit;

    // Depth-first on an explicit stack, in the order a recursion over the
    // cluster lists would take.
    while (search.depth > 0) {
        if (top->next >= top->end) {
            if (--search.depth > 0)
                top = search.stack.items[search.depth - 1];
            continue;
        }
        const VisLink& link = links[top->next++];
        const int32_t k = link.portal;
        if (k == search.targetReverse)
            return true;
        // Both filters at once: one hard-to-predict branch instead of two.
        const bool enter = (stamps[link.toCluster] != visit) & TestBit(targetFlood, link.reverse);
        if (!enter)
            continue;

        int32_t planeCount = 0;
        const Plane* planes = PlanesFor(vis, search, k, planeCount);
        FlowStackEntry& entry = StackEntry(search, search.depth);
        entry.count = ClipPointsByPlanes(top->points, top->count, planes, planeCount, entry, &entry.points);
        if (entry.count == 0)
            continue;
        entry.portal = &portals[k];
        entry.next = firstLink[link.toCluster];
        entry.end = firstLink[link.toCluster + 1];
        stamps[link.toCluster] = visit;
        ++search.depth;
        top = &entry;
    }
    return false;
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
    if (search.planeStamp.count != P) {
        search.planeStamp.SetCount(P);
        search.planeFirst.SetCount(P);
        search.planeCount.SetCount(P);
        std::memset(search.planeStamp.items, 0, sizeof(uint32_t) * static_cast<size_t>(P));
        search.planeGeneration = 0;
    }
    if (++search.planeGeneration == 0) {
        std::memset(search.planeStamp.items, 0, sizeof(uint32_t) * static_cast<size_t>(P));
        search.planeGeneration = 1;
    }
    search.planes.count = 0;
    search.ownMarks.SetCount(vis.setWords);
    std::memset(search.ownMarks.items, 0, sizeof(uint64_t) * static_cast<size_t>(vis.setWords));

    const VisPortal& source = vis.portals.items[index];
    search.source = &source;
    search.sourceIndex = index;
    search.reversedSource = index >= P / 2;

    search.firstLink.SetCount(C + 1);
    search.links.Grow(vis.links.count);
    int32_t kept = 0;
    for (int32_t c = 0; c < C; ++c) {
        search.firstLink.items[c] = kept;
        for (int32_t n = vis.firstLink.items[c]; n < vis.firstLink.items[c + 1]; ++n)
            if (TestBit(source.floodSet, vis.links.items[n].portal))
                search.links.items[kept++] = vis.links.items[n];
    }
    search.firstLink.items[C] = kept;
    search.links.count = kept;
}

static void NewVisit(FlowSearch& search)
{
    if (++search.visit == 0) {
        std::memset(search.visitStamp.items, 0, sizeof(uint32_t) * static_cast<size_t>(search.visitStamp.count));
        search.visit = 1;
    }
}

// Other items set bits of the same words at the same time.
static inline void AtomicSetBit(uint64_t* words, int32_t k)
{
    std::atomic_ref<uint64_t>(words[k >> 6]).fetch_or(uint64_t(1) << (k & 63), std::memory_order_relaxed);
}

static inline void MarkPair(FlowSearch& search, VisPortal& target, int32_t targetIndex)
{
    SetBit(search.ownMarks.items, targetIndex);
    AtomicSetBit(target.visSet, search.sourceIndex);
}

void PortalFlow(int32_t index, VisCompiler& vis)
{
    VisScratch* scratch = AcquireScratch(vis);
    FlowSearch& search = scratch->flow;
    BeginSource(vis, search, index);

    const int32_t P = vis.portals.count;
    const int32_t half = P / 2;
    VisPortal& q = vis.portals.items[index];
    const int32_t reverseOfSource = ReversePortalIndex(vis, index);

    // Portals leaving the cluster q leads into are seen straight through q.
    for (int32_t n = vis.firstLink.items[q.toCluster]; n < vis.firstLink.items[q.toCluster + 1]; ++n) {
        const int32_t k = vis.links.items[n].portal;
        if (k > index)
            MarkPair(search, vis.portals.items[k], k);
    }

    // Every other candidate i needs its reverse in q's flood set: walk the
    // set bits instead of testing all later indices. The pairs are
    // independent, so their order changes no result.
    for (int32_t w = 0; w < vis.setWords; ++w) {
        uint64_t bits = q.floodSet[w];
        while (bits) {
            const int32_t j = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            const int32_t i = j < half ? j + half : j - half;
            if (i <= index)
                continue;
            VisPortal& r = vis.portals.items[i];
            if (r.fromCluster == q.toCluster)
                continue;  // marked above
            if (!TestBit(r.floodSet, reverseOfSource))
                continue;
            if (q.toCluster == r.toCluster) {
                MarkPair(search, r, i);
                continue;
            }
            NewVisit(search);
            search.target = &r;
            search.targetReverse = j;
            FlowStackEntry& first = StackEntry(search, 0);
            first.points = r.winding->items;
            first.count = r.winding->count;
            first.portal = &q;
            search.depth = 1;
            if (FlowCluster(vis, search))
                MarkPair(search, r, i);
            search.depth = 0;
        }
    }

    for (int32_t w = 0; w < vis.setWords; ++w)
        if (search.ownMarks.items[w])
            std::atomic_ref<uint64_t>(q.visSet[w]).fetch_or(search.ownMarks.items[w], std::memory_order_relaxed);
    ReleaseScratch(vis, scratch);
}
