#include "tests/support/firstchainvis.h"

#include <cmath>
#include <functional>

static void FirstChainClip(const Winding& previous, const Winding& source, const Winding& pass, bool reversed,
                           Winding& out)
{
    CopyWinding(out, previous);
    const int32_t n = source.count, m = pass.count;
    for (int32_t e = 0; e < n && m > 0; ++e) {
        const Vec4& s = source.items[e];
        const Vec4& t = source.items[(e + 1) % n];
        for (int32_t j = 0; j < m; ++j) {
            const Vec4& w = pass.items[j];
            const float cx = w.x - s.x, cy = w.y - s.y, cz = w.z - s.z;
            const float dx = t.x - s.x, dy = t.y - s.y, dz = t.z - s.z;
            const Vec4 v = MakeVec4(cy * dz - cz * dy, cz * dx - cx * dz, cx * dy - cy * dx, 0.0f);
            if (Dot4(v, v) < 0.001f)
                continue;
            Plane plane = Normalize(v);
            plane.w = -Dot4(plane, s);
            if (!IsFiniteVec(plane))
                continue;
            if (reversed)
                plane = Negate(plane);
            bool allFront = true;
            for (int32_t k = 0; k < m; ++k)
                allFront = allFront && !std::signbit(Dot4(pass.items[k], plane) + 0.001f);
            if (allFront) {
                ClipWinding(out, plane);
                break;
            }
        }
    }
}


Reference ComputeFirstChainVis(const VisCompiler& v)
{
    const int32_t P = v.portals.count, N = P / 2, C = v.clusters.count;
    const size_t bytes = static_cast<size_t>((P + 7) / 8);
    auto portal = [&](int32_t k) -> const VisPortal& { return v.portals.items[k]; };
    auto list = [&](int32_t c) -> const Array<int32_t>& { return v.clusters.items[c].portals; };
    auto rev = [&](int32_t k) { return k < N ? k + N : k - N; };
    Reference ref;
    ref.front.assign(P, ByteSet(bytes, 0));
    ref.flood.assign(P, ByteSet(bytes, 0));
    ref.vis.assign(P, ByteSet(bytes, 0));
    for (int32_t p = 0; p < P; ++p)
        for (int32_t k = 0; k < P; ++k)
            for (const Vec4& point : *portal(k).winding)
                if (ClassifyPoint(point, portal(p).plane) == SIDE_FRONT) {
                    Set(ref.front[p], k);
                    break;
                }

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
                        FirstChainClip(w, *q.winding, *portal(k).winding, a >= N, out);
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

    ref.rows.assign(C, ByteSet(static_cast<size_t>((C + 7) / 8), 0));
    for (int32_t c = 0; c < C; ++c) {
        for (int32_t k : list(c))
            for (int32_t j = 0; j < P; ++j)
                if (Bit(ref.vis[k], j))
                    Set(ref.rows[c], portal(j).fromCluster);
        Set(ref.rows[c], c);
    }
    return ref;
}
