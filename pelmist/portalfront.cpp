#include "portalfront.h"

#include <cmath>
#include <cstring>

#include "pointsides.h"

WindingSides CountWindingSides(const Winding& winding, const Plane& plane)
{
    WindingSides sides;
    for (int32_t i = 0; i < winding.count; ++i) {
        float d = Dot4(winding.items[i], plane);
        if (std::fabs(d) < ON_EPSILON)
            ++sides.on;
        else if (d < 0.0f)
            ++sides.back;
        else
            ++sides.front;
    }
    return sides;
}

// Bit i of `front` for every point i of `points` in front of the plane,
// as CountWindingSides counts it.
static void MarkPointsInFront(const Vec4* points, int32_t count, const Plane& plane, uint64_t* front)
{
    int32_t i = 0;
#ifdef GEOMETRY_SSE
    const __m128 p = Load(plane);
    const __m128 epsilon = _mm_set1_ps(ON_EPSILON);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        const __m128 d = FourDistances(points + i, p);
        const __m128 onOrBack = _mm_or_ps(_mm_cmplt_ps(_mm_and_ps(d, magnitude), epsilon), _mm_cmplt_ps(d, zero));
        const uint64_t bits = static_cast<uint64_t>(~_mm_movemask_ps(onOrBack) & 15);
        front[i >> 6] |= bits << (i & 63);
    }
#endif
    for (; i < count; ++i) {
        const float d = Dot4(points[i], plane);
        if (!(std::fabs(d) < ON_EPSILON) && !(d < 0.0f))
            front[i >> 6] |= uint64_t(1) << (i & 63);
    }
}

// Whether any bit in [first, end) is set.
static bool AnyBitInRange(const uint64_t* bits, int32_t first, int32_t end)
{
    if (first >= end)
        return false;
    const int32_t lastBit = end - 1;
    const int32_t a = first >> 6, b = lastBit >> 6;
    const uint64_t low = ~uint64_t(0) << (first & 63);
    const uint64_t high = ~uint64_t(0) >> (63 - (lastBit & 63));
    if (a == b)
        return (bits[a] & low & high) != 0;
    if (bits[a] & low)
        return true;
    for (int32_t w = a + 1; w < b; ++w)
        if (bits[w])
            return true;
    return (bits[b] & high) != 0;
}

void ComputePortalFront(int32_t index, VisCompiler& vis, Array<uint64_t>& front)
{
    const int32_t P = vis.portals.count;
    const int32_t N = P / 2;
    const int32_t bytes = static_cast<int32_t>((static_cast<int64_t>(P) + 7) / 8);
    const size_t offset = static_cast<size_t>(index) * static_cast<size_t>(vis.setWords);
    VisPortal& p = vis.portals.items[index];
    p.frontSet = vis.frontBlock + offset;
    p.floodSet = vis.floodBlock + offset;
    p.visSet = vis.visBlock + offset;
    p.frontSetLength = p.floodSetLength = p.visSetLength = bytes;

    // First which points lie in front, all windings' points in one run;
    // then which windings have one. Portal j and its reverse N + j share
    // one winding, so one answer serves both.
    const int32_t words = (vis.points.count + 63) / 64;
    front.SetCount(words);
    std::memset(front.items, 0, sizeof(uint64_t) * static_cast<size_t>(words));
    MarkPointsInFront(vis.points.items, vis.points.count, p.plane, front.items);
    for (int32_t j = 0; j < N; ++j) {
        if (AnyBitInRange(front.items, vis.firstPoint.items[j], vis.firstPoint.items[j + 1])) {
            SetBit(p.frontSet, j);
            SetBit(p.frontSet, j + N);
        }
    }
}
