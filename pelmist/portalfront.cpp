#include "portalfront.h"

#include <cstring>

#include "common/pointsides.h"

// Bit i of `front` for every point i of `points` in front of the plane,
// 32 points at a time.
static void MarkPointsInFront(const Vec4* points, int32_t count, const Plane& plane, uint64_t* front)
{
    for (int32_t i = 0; i < count; i += 32) {
        const int32_t n = count - i < 32 ? count - i : 32;
        uint32_t back, on;
        PointSideMasks(points + i, n, plane, back, on);
        const uint32_t all = n == 32 ? ~0u : (1u << n) - 1u;
        front[i >> 6] |= static_cast<uint64_t>(all & ~(back | on)) << (i & 63);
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
