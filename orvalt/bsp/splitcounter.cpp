#include "orvalt/bsp/splitcounter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// Boxes holding at most this many faces test their faces one by one.
constexpr int32_t BOX_LEAF_FACES = 8;

// Decides all points inside a box from two of its corners where that is
// possible: the rounded dot product is non-decreasing in every coordinate
// whose normal component is not negative and non-increasing in the others,
// because rounding, products with a fixed factor and sums are monotonic.
// So the corner picked per lane by the normal's sign bounds the computed
// distance of every point in the box from below, the opposite corner from
// above, and a decision taken from them is the one each point's own test
// would give. The products are those of Dot4 and summed in its order.
// With finite coordinates a distance that is not a number can only come
// from adding opposite infinities, and then the low corner holds the
// negative one and the high corner the positive one, so no decision is
// taken; faces with points that are not finite get an unbounded box.
struct CornerTest {
#ifdef GEOMETRY_SSE
    __m128 normal;
    __m128 negative;  // lanes whose normal component is below 0
#else
    Plane normal;
#endif
};

inline CornerTest MakeCornerTest(const Plane& plane)
{
    CornerTest t;
#ifdef GEOMETRY_SSE
    t.normal = Load(plane);
    t.negative = _mm_cmplt_ps(t.normal, _mm_setzero_ps());
#else
    t.normal = plane;
#endif
    return t;
}

inline float SumLanes(const Vec4& m) { return ((m.w + m.z) + m.y) + m.x; }

// The side of every polygon within the box, or false when the box
// straddles a side boundary and the points have to decide.
inline bool ClassifyByCorners(const Vec4& lower, const Vec4& upper, const CornerTest& t, PlaneSide& side)
{
#ifdef GEOMETRY_SSE
    const __m128 lo = Load(lower), hi = Load(upper);
    const __m128 low = _mm_or_ps(_mm_and_ps(t.negative, hi), _mm_andnot_ps(t.negative, lo));
    const __m128 high = _mm_or_ps(_mm_and_ps(t.negative, lo), _mm_andnot_ps(t.negative, hi));
    const float least = SumLanes(Store(_mm_mul_ps(t.normal, low)));
    const float most = SumLanes(Store(_mm_mul_ps(t.normal, high)));
#else
    const Plane& n = t.normal;
    const Vec4 low = MakeVec4(n.x < 0.0f ? upper.x : lower.x, n.y < 0.0f ? upper.y : lower.y,
                              n.z < 0.0f ? upper.z : lower.z, n.w < 0.0f ? upper.w : lower.w);
    const Vec4 high = MakeVec4(n.x < 0.0f ? lower.x : upper.x, n.y < 0.0f ? lower.y : upper.y,
                               n.z < 0.0f ? lower.z : upper.z, n.w < 0.0f ? lower.w : upper.w);
    const float least = SumLanes(Mul(n, low));
    const float most = SumLanes(Mul(n, high));
#endif
    if (least >= ON_EPSILON)
        side = SIDE_FRONT;
    else if (most <= -ON_EPSILON)
        side = SIDE_BACK;
    else if (least > -ON_EPSILON && most < ON_EPSILON)
        side = SIDE_ON;
    else
        return false;
    return true;
}

// ClassifyWinding's result, stopping as soon as it is known.
inline PlaneSide ClassifyPoints(const Winding& w, const Plane& plane)
{
    bool front = false, back = false;
    for (int32_t i = 0; i < w.count; ++i) {
        const PlaneSide side = SideOfDistance(Dot4(plane, w.items[i]));
        front |= side == SIDE_FRONT;
        back |= side == SIDE_BACK;
        if (front && back)
            return SIDE_CROSS;
    }
    return front ? SIDE_FRONT : back ? SIDE_BACK : SIDE_ON;
}

inline void AddSide(SplitCounts& counts, PlaneSide side, int32_t n)
{
    if (side == SIDE_FRONT)
        counts.front += n;
    else if (side == SIDE_BACK)
        counts.back += n;
    else if (side == SIDE_CROSS)
        counts.cross += n;
}

// Ten bits of v spread to every third bit.
uint32_t SpreadBits(uint32_t v)
{
    v &= 0x3ff;
    v = (v | (v << 16)) & 0x030000ff;
    v = (v | (v << 8)) & 0x0300f00f;
    v = (v | (v << 4)) & 0x030c30c3;
    v = (v | (v << 2)) & 0x09249249;
    return v;
}

uint32_t Quantize(float v, float origin, float scale)
{
    const int32_t q = TruncateToInt32((v - origin) * scale);
    return static_cast<uint32_t>(std::clamp(q, 0, 1023));
}

void ResizeStamped(Array<int32_t>& stamps, int32_t planeCount)
{
    const int32_t old = stamps.count;
    if (old >= planeCount)
        return;
    stamps.SetCount(planeCount);
    for (int32_t i = old; i < planeCount; ++i)
        stamps.items[i] = 0;
}

// Only the order of the faces depends on this (nearby faces end up in one
// box); no count does.
void SortSpatially(SplitCounter& c, int32_t m)
{
    Vec4 lowest = Scale(Add(c.gatherLower.items[0], c.gatherUpper.items[0]), 0.5f);
    Vec4 highest = lowest;
    for (int32_t j = 1; j < m; ++j) {
        const Vec4 centre = Scale(Add(c.gatherLower.items[j], c.gatherUpper.items[j]), 0.5f);
        lowest = Min(lowest, centre);
        highest = Max(highest, centre);
    }
    float scale[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = highest[axis] - lowest[axis];
        scale[axis] = extent > 0.0f ? 1023.0f / extent : 0.0f;
    }
    c.sortKeys.Grow(m);
    c.sortKeys.count = m;
    for (int32_t j = 0; j < m; ++j) {
        const Vec4 centre = Scale(Add(c.gatherLower.items[j], c.gatherUpper.items[j]), 0.5f);
        const uint32_t code = SpreadBits(Quantize(centre.x, lowest.x, scale[0])) |
                              SpreadBits(Quantize(centre.y, lowest.y, scale[1])) << 1 |
                              SpreadBits(Quantize(centre.z, lowest.z, scale[2])) << 2;
        c.sortKeys.items[j] = static_cast<uint64_t>(code) << 32 | static_cast<uint32_t>(j);
    }
    std::sort(c.sortKeys.items, c.sortKeys.items + m);

    c.lower.Grow(m);
    c.upper.Grow(m);
    c.plane.Grow(m);
    c.face.Grow(m);
    for (int32_t i = 0; i < m; ++i) {
        const int32_t j = static_cast<int32_t>(c.sortKeys.items[i] & 0xffffffffu);
        c.lower.items[i] = c.gatherLower.items[j];
        c.upper.items[i] = c.gatherUpper.items[j];
        c.plane.items[i] = c.gatherPlane.items[j];
        c.face.items[i] = c.gatherFace.items[j];
    }
    c.lower.count = c.upper.count = c.plane.count = c.face.count = m;
}

void BuildBoxes(SplitCounter& c, int32_t m)
{
    // Halving ranges gives fewer than 2m boxes, so the array never moves
    // while it is filled.
    assert(m <= INT32_MAX / 2);
    c.boxes.Grow(2 * m);
    c.boxes.count = 1;
    c.boxes.items[0] = FaceBoxNode();
    c.boxes.items[0].end = m;
    for (int32_t i = 0; i < c.boxes.count; ++i) {
        const int32_t begin = c.boxes.items[i].begin, end = c.boxes.items[i].end;
        if (end - begin <= BOX_LEAF_FACES)
            continue;
        const int32_t mid = begin + (end - begin) / 2;
        const int32_t first = c.boxes.count;
        assert(first + 2 <= c.boxes.capacity);
        c.boxes.items[i].children = first;
        c.boxes.items[first] = FaceBoxNode();
        c.boxes.items[first].begin = begin;
        c.boxes.items[first].end = mid;
        c.boxes.items[first + 1] = FaceBoxNode();
        c.boxes.items[first + 1].begin = mid;
        c.boxes.items[first + 1].end = end;
        c.boxes.count += 2;
    }
    // Children come after their parents: fill the boxes from the back.
    for (int32_t i = c.boxes.count - 1; i >= 0; --i) {
        FaceBoxNode& box = c.boxes.items[i];
        if (box.children < 0) {
            box.lower = c.lower.items[box.begin];
            box.upper = c.upper.items[box.begin];
            for (int32_t j = box.begin + 1; j < box.end; ++j) {
                box.lower = Min(box.lower, c.lower.items[j]);
                box.upper = Max(box.upper, c.upper.items[j]);
            }
        } else {
            const FaceBoxNode& a = c.boxes.items[box.children];
            const FaceBoxNode& b = c.boxes.items[box.children + 1];
            box.lower = Min(a.lower, b.lower);
            box.upper = Max(a.upper, b.upper);
        }
    }
}

void NextNode(SplitCounter& c, int32_t planeCount)
{
    ResizeStamped(c.headStamp, planeCount);
    ResizeStamped(c.countStamp, planeCount);
    c.samePlaneHead.Grow(planeCount);
    c.samePlaneHead.count = planeCount;
    c.counts.Grow(planeCount);
    c.counts.count = planeCount;
    if (c.stamp == INT32_MAX) {
        for (int32_t i = 0; i < c.headStamp.count; ++i)
            c.headStamp.items[i] = 0;
        for (int32_t i = 0; i < c.countStamp.count; ++i)
            c.countStamp.items[i] = 0;
        c.stamp = 0;
    }
    ++c.stamp;
}

}  // namespace

void PrepareSplitCounter(SplitCounter& c, const Array<Face>& faces, const Array<int32_t>& list, int32_t planeCount)
{
    NextNode(c, planeCount);
    c.carried = false;

    const int32_t n = list.count;
    c.gatherLower.Grow(n);
    c.gatherUpper.Grow(n);
    c.gatherPlane.Grow(n);
    c.gatherFace.Grow(n);
    int32_t m = 0;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t f = list.items[pos];
        const Winding& w = faces.items[f].winding;
        if (w.count == 0)
            continue;
        Vec4 lo = w.items[0];
        Vec4 hi = w.items[0];
        bool finite = IsFiniteVec(w.items[0]);
        for (int32_t i = 1; i < w.count; ++i) {
            lo = Min(lo, w.items[i]);
            hi = Max(hi, w.items[i]);
            finite = finite && IsFiniteVec(w.items[i]);
        }
        if (!finite) {
            // Corners cannot stand for such points (lane-wise minimum and
            // maximum pass a NaN over, zero times infinity is not a number):
            // an unbounded box is never decided, so the face and every box
            // holding it are tested point by point.
            lo = MakeVec4(-INFINITY, -INFINITY, -INFINITY, 1.0f);
            hi = MakeVec4(INFINITY, INFINITY, INFINITY, 1.0f);
        }
        c.gatherLower.items[m] = lo;
        c.gatherUpper.items[m] = hi;
        c.gatherPlane.items[m] = faces.items[f].side->planeIndex;
        c.gatherFace.items[m] = f;
        ++m;
    }
    c.gatherLower.count = c.gatherUpper.count = c.gatherPlane.count = c.gatherFace.count = m;

    c.boxes.count = 0;
    c.lower.count = c.upper.count = c.plane.count = c.face.count = 0;
    if (m == 0)
        return;
    SortSpatially(c, m);
    BuildBoxes(c, m);

    c.samePlaneNext.Grow(m);
    c.samePlaneNext.count = m;
    for (int32_t j = 0; j < m; ++j) {
        const int32_t p = c.plane.items[j];
        assert(p >= 0 && p < planeCount);
        if (c.headStamp.items[p] != c.stamp) {
            c.headStamp.items[p] = c.stamp;
            c.samePlaneHead.items[p] = -1;
        }
        c.samePlaneNext.items[j] = c.samePlaneHead.items[p];
        c.samePlaneHead.items[p] = j;
    }
}

void PrepareCarriedSplitCounts(SplitCounter& c, int32_t planeCount)
{
    NextNode(c, planeCount);
    c.carried = true;
    c.boxes.count = 0;
    c.lower.count = c.upper.count = c.plane.count = c.face.count = 0;
}

void SetSplitCounts(SplitCounter& c, int32_t planeIndex, const SplitCounts& counts)
{
    assert(planeIndex >= 0 && planeIndex < c.counts.count);
    c.countStamp.items[planeIndex] = c.stamp;
    c.counts.items[planeIndex] = counts;
}

const SplitCounts& KnownSplitCounts(const SplitCounter& c, int32_t planeIndex)
{
    assert(planeIndex >= 0 && planeIndex < c.counts.count && c.countStamp.items[planeIndex] == c.stamp);
    return c.counts.items[planeIndex];
}

void AdjustSplitCounts(PlaneSplitCounts* entries, int32_t entryCount, const Array<Face>& faces, const int32_t* list,
                       int32_t n, int32_t sign, const Array<Plane>& planes)
{
    for (int32_t e = 0; e < entryCount; ++e) {
        PlaneSplitCounts& entry = entries[e];
        const Plane& plane = planes.items[entry.planeIndex];
        for (int32_t i = 0; i < n; ++i) {
            const Face& face = faces.items[list[i]];
            if (face.side->planeIndex != entry.planeIndex)
                AddSide(entry.counts, ClassifyPoints(face.winding, plane), sign);
        }
    }
}

const SplitCounts& CountSplitSides(SplitCounter& c, const Array<Face>& faces, int32_t planeIndex, const Plane& plane)
{
    assert(planeIndex >= 0 && planeIndex < c.counts.count);
    SplitCounts& counts = c.counts.items[planeIndex];
    if (c.countStamp.items[planeIndex] == c.stamp)
        return counts;
    assert(!c.carried);
    c.countStamp.items[planeIndex] = c.stamp;
    counts = SplitCounts();
    if (c.boxes.count == 0)
        return counts;

    // Every face, point by point in effect, without the own-plane rule.
    const CornerTest test = MakeCornerTest(plane);
    c.boxStack.Grow(64);
    int32_t top = 0;
    c.boxStack.items[top++] = 0;
    while (top > 0) {
        const FaceBoxNode& box = c.boxes.items[c.boxStack.items[--top]];
        PlaneSide decided;
        if (ClassifyByCorners(box.lower, box.upper, test, decided)) {
            AddSide(counts, decided, box.end - box.begin);
            continue;
        }
        if (box.children >= 0) {
            assert(top + 2 <= c.boxStack.capacity);
            c.boxStack.items[top++] = box.children + 1;
            c.boxStack.items[top++] = box.children;
            continue;
        }
        for (int32_t j = box.begin; j < box.end; ++j) {
            PlaneSide side;
            if (!ClassifyByCorners(c.lower.items[j], c.upper.items[j], test, side))
                side = ClassifyPoints(faces.items[c.face.items[j]].winding, plane);
            AddSide(counts, side, 1);
        }
    }

    // Then the faces on this plane are taken back out: they count as on
    // it, wherever their points have drifted.
    if (c.headStamp.items[planeIndex] == c.stamp) {
        for (int32_t j = c.samePlaneHead.items[planeIndex]; j >= 0; j = c.samePlaneNext.items[j])
            AddSide(counts, ClassifyPoints(faces.items[c.face.items[j]].winding, plane), -1);
    }
    return counts;
}

void ReleaseSplitCounter(SplitCounter& c)
{
    c.gatherLower.Release();
    c.gatherUpper.Release();
    c.gatherPlane.Release();
    c.gatherFace.Release();
    c.sortKeys.Release();
    c.lower.Release();
    c.upper.Release();
    c.plane.Release();
    c.face.Release();
    c.boxes.Release();
    c.boxStack.Release();
    c.samePlaneNext.Release();
    c.headStamp.Release();
    c.samePlaneHead.Release();
    c.countStamp.Release();
    c.counts.Release();
    c.stamp = 0;
    c.carried = false;
}
