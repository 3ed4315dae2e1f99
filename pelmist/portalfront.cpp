#include "portalfront.h"

#include <cmath>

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

// The same test as CountWindingSides(...).front > 0, stopping at the
// first point in front.
static bool AnyPointInFront(const Winding& winding, const Plane& plane)
{
    for (int32_t i = 0; i < winding.count; ++i) {
        float d = Dot4(winding.items[i], plane);
        if (!(std::fabs(d) < ON_EPSILON) && !(d < 0.0f))
            return true;
    }
    return false;
}

void ComputePortalFront(int32_t index, VisCompiler& vis)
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

    // Portal j and its reverse N + j share one winding, so one test
    // answers for both.
    const Plane plane = p.plane;
    uint64_t* front = p.frontSet;
    for (int32_t j = 0; j < N; ++j) {
        if (AnyPointInFront(*vis.portals.items[j].winding, plane)) {
            SetBit(front, j);
            SetBit(front, j + N);
        }
    }
}
