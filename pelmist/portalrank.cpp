/*
 * Sorts the indices of the directed portals by cluster and winding data, then stores the inverse
 * of the sorted list, so that a portal's place can be read directly by its index.
 */
#include "portalrank.h"

#include <algorithm>

// The portals' key: the clusters they join, then their points in order.
static bool GeometryBefore(const VisCompiler& vis, int32_t a, int32_t b)
{
    const VisPortal& p = vis.portals.items[a];
    const VisPortal& q = vis.portals.items[b];
    if (p.fromCluster != q.fromCluster)
        return p.fromCluster < q.fromCluster;
    if (p.toCluster != q.toCluster)
        return p.toCluster < q.toCluster;
    const Winding& u = *p.winding;
    const Winding& v = *q.winding;
    // Settling unequal counts here keeps the loop below within both windings.
    if (u.count != v.count)
        return u.count < v.count;
    for (int32_t i = 0; i < u.count; ++i) {
        const float x[3] = {u.items[i].x, u.items[i].y, u.items[i].z};
        const float y[3] = {v.items[i].x, v.items[i].y, v.items[i].z};
        for (int32_t c = 0; c < 3; ++c)
            if (x[c] != y[c])
                return x[c] < y[c];
    }
    // Only portals alike in clusters and points get here; the index makes the order total.
    return a < b;
}

void RankPortals(VisCompiler& vis)
{
    const int32_t P = vis.portals.count;
    Array<int32_t> order;
    order.SetCount(P);
    for (int32_t n = 0; n < P; ++n)
        order.items[n] = n;
    std::sort(order.items, order.items + P, [&](int32_t a, int32_t b) { return GeometryBefore(vis, a, b); });
    vis.flowRank.SetCount(P);
    // If order starts 7, 2, then flowRank[7] = 0 and flowRank[2] = 1.
    for (int32_t n = 0; n < P; ++n)
        vis.flowRank.items[order.items[n]] = n;
}
