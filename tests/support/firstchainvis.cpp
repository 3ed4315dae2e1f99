/*
 * Computes portal visibility in stages that build on one another: front sets, then a flood set for
 * each portal, then a yes or no for each portal pair, and last the rows. The stages share one
 * Reference, whose bit sets are indexed by portal number. The floods must be finished for all
 * portals before the pair loop, because each pair consults the sets of both its portals.
 */
#include "tests/support/firstchainvis.h"

#include <cmath>
#include <functional>

Reference ComputeFirstChainVis(const VisCompiler& v)
{
    const int32_t P = v.portals.count, N = P / 2, C = v.clusters.count;
    const size_t bytes = static_cast<size_t>((P + 7) / 8);
    auto portal = [&](int32_t k) -> const VisPortal& { return v.portals.items[k]; };
    auto list = [&](int32_t c) -> const Array<int32_t>& { return v.clusters.items[c].portals; };
    // The two directions of a portal lie N apart: with N = 4, portal 1 and portal 5 are each
    // other's reverse.
    auto rev = [&](int32_t k) { return k < N ? k + N : k - N; };
    Reference ref;
    ref.front.assign(P, ByteSet(bytes, 0));
    ref.flood.assign(P, ByteSet(bytes, 0));
    ref.vis.assign(P, ByteSet(bytes, 0));
    PlainFrontSets(v, ref);

    // Adds k when it is in front of every portal of the chain, not just the last. A bit once set
    // stays set, which ends the recursion but also keeps later chains from passing through k
    // again.
    std::function<void(std::vector<int32_t>&, int32_t)> floodCluster = [&](std::vector<int32_t>& chain, int32_t c) {
        for (int32_t k : list(c)) {
            if (Bit(ref.flood[chain[0]], k))
                continue;
            bool inFront = true;
            for (int32_t m : chain)
                inFront = inFront && Bit(ref.front[m], k);
            if (!inFront)
                continue;
            Set(ref.flood[chain[0]], k);
            chain.push_back(k);
            floodCluster(chain, portal(k).toCluster);
            // The recursion shares one chain, so k must go before the next portal is tried.
            chain.pop_back();
        }
    };
    for (int32_t s = 0; s < P; ++s) {
        Set(ref.flood[s], s);
        std::vector<int32_t> chain{s};
        floodCluster(chain, portal(s).toCluster);
    }

    for (int32_t a = 0; a < P; ++a) {
        const VisPortal& q = portal(a);
        for (int32_t i = a + 1; i < P; ++i) {
            const VisPortal& r = portal(i);
            bool visible = false;
            if (q.toCluster == r.fromCluster) {
                visible = true;
            } else if (!Bit(ref.flood[a], rev(i)) || !Bit(ref.flood[i], rev(a))) {
                visible = false;
            } else if (q.toCluster == r.toCluster) {
                visible = true;
            } else {
                // Made anew for each pair and not reset on the way back, so a failed branch blocks
                // its clusters for the rest of that search.
                std::vector<uint8_t> visited(C, 0);
                std::function<bool(const Winding&, int32_t)> flowCluster = [&](const Winding& w, int32_t passed) {
                    const int32_t c = portal(passed).toCluster;
                    visited[c] = 1;
                    for (int32_t k : list(c)) {
                        if (k == rev(i))
                            return true;
                        if (!Bit(ref.flood[a], k) || !Bit(ref.flood[i], rev(k)) || visited[portal(k).toCluster])
                            continue;
                        Winding out;
                        // w is what remains of portal i's winding; the clipped part goes to out,
                        // since the next k needs w unchanged.
                        PlainClipToSeparators(w, *q.winding, *portal(k).winding, a >= N, out, false);
                        if (out.count == 0)
                            continue;
                        if (flowCluster(out, k))
                            return true;
                    }
                    return false;
                };
                Winding start;
                CopyWinding(start, *r.winding);
                visible = flowCluster(start, a);
                ++(visible ? ref.searchedVisible : ref.searchedHidden);
            }
            if (visible) {
                Set(ref.vis[a], i);
                Set(ref.vis[i], a);
            }
        }
    }

    PlainRows(v, ref);
    return ref;
}
