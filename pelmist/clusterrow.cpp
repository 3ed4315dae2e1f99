/*
 * Builds one cluster's visibility row by turning the portals seen through its own portals into the
 * clusters behind them, as a bit per cluster.
 */
#include "clusterrow.h"

void BuildClusterRow(int32_t cluster, VisCompiler& vis)
{
    const int32_t C = vis.clusters.count;
    const int32_t R = static_cast<int32_t>((static_cast<int64_t>(C) + 7) / 8);
    VisCluster& c = vis.clusters.items[cluster];
    c.row = vis.rowBlock + static_cast<size_t>(cluster) * static_cast<size_t>(R);
    c.rowLength = R;
    uint8_t* row = c.row;
    const VisPortal* portals = vis.portals.items;

    for (int32_t n = 0; n < c.portals.count; ++n) {
        const uint64_t* seen = portals[c.portals.items[n]].visSet;
        for (int32_t w = 0; w < vis.setWords; ++w) {
            uint64_t bits = seen[w];
            while (bits) {
                const int32_t j = w * 64 + __builtin_ctzll(bits);
                bits &= bits - 1;
                // The flow reaches portal j through its reverse, so the cluster seen there is the
                // one j leaves.
                const int32_t d = portals[j].fromCluster;
                row[d >> 3] = static_cast<uint8_t>(row[d >> 3] | (1u << (d & 7)));
            }
        }
    }
    // Set apart from the loop, so a cluster without portals still sees itself.
    row[cluster >> 3] = static_cast<uint8_t>(row[cluster >> 3] | (1u << (cluster & 7)));
}
