/*
 * Computes which portals and clusters see each other by direct loops over points, planes and
 * pairs. ComputeReference works in phases, each needing the sets before it: PlainFrontSets fills
 * front, the flood from every portal reads front, the search over pairs reads flood, and PlainRows
 * reads the finished vis. The search narrows its target with PlainClipToSeparators, which cuts by
 * the planes that PlainSeparators returns. The compiler is only read; all results go into the
 * Reference.
 */
#include "tests/support/visreference.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "pelmist/portalflow.h"

std::vector<Plane> PlainSeparators(const Winding& source, const Winding& pass, bool reversed, bool sourceBehind)
{
    std::vector<Plane> planes;
    const int32_t n = source.count, m = pass.count;
    for (int32_t e = 0; e < n && m > 0; ++e) {
        const Vec4& s = source.items[e];
        const Vec4& t = source.items[(e + 1) % n];
        for (int32_t j = 0; j < m; ++j) {
            const Vec4& w = pass.items[j];
            const float cx = w.x - s.x, cy = w.y - s.y, cz = w.z - s.z;
            const float dx = t.x - s.x, dy = t.y - s.y, dz = t.z - s.z;
            // The cross product of s to w and s to t is the normal of the plane through the source
            // edge and the pass point.
            const Vec4 v = MakeVec4(cy * dz - cz * dy, cz * dx - cx * dz, cx * dy - cy * dx, 0.0f);
            // A pass point on the line of the edge spans no plane with it.
            if (Dot4(v, v) < 0.001f)
                continue;
            Plane plane = Normalize(v);
            plane.w = -Dot4(plane, s);
            if (!IsFiniteVec(plane))
                continue;
            // The flip comes before the side tests, so these judge the plane in the direction it
            // is returned.
            if (reversed)
                plane = Negate(plane);
            bool allFront = true;
            // Adding the tolerance before the sign test lets a point at -0.0005 pass and fails one
            // at -0.002.
            for (int32_t k = 0; k < m; ++k)
                allFront = allFront && !std::signbit(Dot4(pass.items[k], plane) + 0.001f);
            // Without sourceBehind the loop does not run and this stays true.
            bool behind = true;
            for (int32_t k = 0; k < n && sourceBehind; ++k)
                behind = behind && !(Dot4(source.items[k], plane) > 0.001f);
            if (allFront && behind) {
                planes.push_back(plane);
                // One plane per edge is enough, so the result has at most as many planes as the
                // source has edges.
                break;
            }
        }
    }
    return planes;
}

void PlainClipToSeparators(const Winding& previous, const Winding& source, const Winding& pass, bool reversed,
                           Winding& out, bool sourceBehind)
{
    CopyWinding(out, previous);
    // The planes depend on source and pass alone, not on what earlier cuts left of the winding.
    for (const Plane& plane : PlainSeparators(source, pass, reversed, sourceBehind))
        ClipWinding(out, plane);
}

void PlainFrontSets(const VisCompiler& v, Reference& ref)
{
    const int32_t P = v.portals.count;
    for (int32_t p = 0; p < P; ++p)
        for (int32_t k = 0; k < P; ++k)
            for (const Vec4& point : *v.portals.items[k].winding)
                if (ClassifyPoint(point, v.portals.items[p].plane) == SIDE_FRONT) {
                    // One point in front is enough. Bits are only added, so the rows must come in
                    // zeroed.
                    Set(ref.front[p], k);
                    break;
                }
}

void PlainRows(const VisCompiler& v, Reference& ref)
{
    const int32_t P = v.portals.count, C = v.clusters.count;
    // Rounded up to whole bytes: 9 clusters take 2.
    ref.rows.assign(C, ByteSet(static_cast<size_t>((C + 7) / 8), 0));
    for (int32_t c = 0; c < C; ++c) {
        // The row of c gathers, over all portals j visible from any of its portals, the cluster
        // that j comes from.
        for (int32_t k : v.clusters.items[c].portals)
            for (int32_t j = 0; j < P; ++j)
                if (Bit(ref.vis[k], j))
                    Set(ref.rows[c], v.portals.items[j].fromCluster);
        Set(ref.rows[c], c);
    }
}

Reference ComputeReference(const VisCompiler& v)
{
    const int32_t P = v.portals.count, N = P / 2, C = v.clusters.count;
    const size_t bytes = static_cast<size_t>((P + 7) / 8);
    auto portal = [&](int32_t k) -> const VisPortal& { return v.portals.items[k]; };
    auto list = [&](int32_t c) -> const Array<int32_t>& { return v.clusters.items[c].portals; };
    // Portals k and k + N form a pair: with P = 10, rev(2) is 7 and rev(7) is 2.
    auto rev = [&](int32_t k) { return k < N ? k + N : k - N; };
    Reference ref;
    ref.front.assign(P, ByteSet(bytes, 0));
    ref.flood.assign(P, ByteSet(bytes, 0));
    ref.vis.assign(P, ByteSet(bytes, 0));
    PlainFrontSets(v, ref);

    // A portal m beyond a taken portal k (or the source) is taken when it
    // lies in front of the source and of k, both have a point not in
    // front of m, and m is not wholly behind a separating plane of the
    // source and k.
    auto someNotInFront = [&](int32_t a, int32_t m) {
        for (const Vec4& point : *portal(a).winding)
            if (Dot4(point, portal(m).plane) < 0.001f)
                return true;
        return false;
    };
    for (int32_t s = 0; s < P; ++s) {
        // The source is in its own flood, which also keeps it from being queued again.
        Set(ref.flood[s], s);
        std::vector<int32_t> pending{s};
        // Whether m is taken depends on s, k and m, not on how k was reached, so the order of the
        // stack does not change the set. Each portal is marked when pushed and thus pushed once,
        // which ends the loop.
        while (!pending.empty()) {
            const int32_t k = pending.back();
            pending.pop_back();
            std::vector<Plane> planes;
            // At the source itself there is no second winding to separate from, so its neighbours
            // face only the side tests.
            if (k != s)
                planes = PlainSeparators(*portal(s).winding, *portal(k).winding, s >= N);
            for (int32_t m : list(portal(k).toCluster)) {
                if (Bit(ref.flood[s], m) || !Bit(ref.front[s], m) || !Bit(ref.front[k], m))
                    continue;
                if (!someNotInFront(s, m) || !someNotInFront(k, m))
                    continue;
                bool behindOne = false;
                for (const Plane& plane : planes) {
                    // All points of m must be behind the same plane; points behind different
                    // planes do not rule it out.
                    bool behind = true;
                    for (const Vec4& point : *portal(m).winding)
                        behind = behind && Dot4(point, plane) <= -0.001f;
                    behindOne = behindOne || behind;
                }
                if (behindOne)
                    continue;
                Set(ref.flood[s], m);
                pending.push_back(m);
            }
        }
    }

    // Each pair is searched from the portal first in the order of the
    // clusters they join and then their points.
    auto before = [&](int32_t x, int32_t y) {
        const VisPortal& p = portal(x);
        const VisPortal& o = portal(y);
        if (p.fromCluster != o.fromCluster)
            return p.fromCluster < o.fromCluster;
        if (p.toCluster != o.toCluster)
            return p.toCluster < o.toCluster;
        if (p.winding->count != o.winding->count)
            return p.winding->count < o.winding->count;
        for (int32_t n = 0; n < p.winding->count; ++n) {
            const Vec4& u = p.winding->items[n];
            const Vec4& w = o.winding->items[n];
            if (u.x != w.x)
                return u.x < w.x;
            if (u.y != w.y)
                return u.y < w.y;
            if (u.z != w.z)
                return u.z < w.z;
        }
        // The index breaks the last tie, so two different portals never compare equal and the sort
        // has one possible result.
        return x < y;
    };
    for (int32_t first = 0; first < P; ++first) {
        for (int32_t second = first + 1; second < P; ++second) {
            // `a` becomes the source of the search and `i` the target, whichever index is lower.
            const int32_t a = before(first, second) ? first : second;
            const int32_t i = a == first ? second : first;
            const VisPortal& q = portal(a);
            const VisPortal& r = portal(i);
            bool visible = false;
            if (q.toCluster == r.fromCluster) {
                visible = true;
            } else if (!Bit(ref.flood[a], rev(i)) || !Bit(ref.flood[i], rev(a))) {
                // If either flood misses the partner of the other portal, the pair is settled as
                // hidden without a search.
                visible = false;
            } else if (q.toCluster == r.toCluster) {
                // Both lead into the same cluster, so no portal lies between them to cut the view.
                visible = true;
            } else {
                // Each cluster keeps what the first chain into it leaves of
                // the target; any later chain into it makes it hold the
                // whole target, and it is searched again. Clusters list
                // their portals in the order above.
                struct Held {
                    bool reached = false, queued = false, whole = false;
                    std::vector<Vec4> points;
                };
                std::vector<Held> held(C);
                std::vector<int32_t> stack{q.toCluster};
                // The start cluster holds the whole target from the beginning, so chains that lead
                // back into it are dropped.
                held[q.toCluster].reached = held[q.toCluster].queued = held[q.toCluster].whole = true;
                auto keep = [&](int32_t d, const Winding& w, bool whole) {
                    Held& h = held[d];
                    // A remainder with too few points for a polygon, or too many to clip, is
                    // replaced by the whole target. That can only widen what is searched further.
                    if (whole || w.count < 3 || w.count > MAX_CLIP_POINTS)
                        h.whole = true;
                    else
                        h.points.assign(w.items, w.items + w.count);
                    // A cluster still waiting on the stack is not pushed twice; it just uses the
                    // wider state when popped. Each cluster comes through here at most twice, once
                    // with a part and once whole, so the search ends.
                    if (!h.queued) {
                        h.queued = true;
                        stack.push_back(d);
                    }
                };
                while (!stack.empty() && !visible) {
                    const int32_t c = stack.back();
                    stack.pop_back();
                    // Cleared before the portals are tried, so that a later chain can queue this
                    // cluster again.
                    held[c].queued = false;
                    Winding from;
                    if (held[c].whole)
                        CopyWinding(from, *r.winding);
                    else
                        for (const Vec4& point : held[c].points)
                            from.Append(point);
                    // Sorting a copy leaves the compiler's own list as it was.
                    std::vector<int32_t> ordered(list(c).begin(), list(c).end());
                    std::sort(ordered.begin(), ordered.end(), before);
                    for (int32_t k : ordered) {
                        if (!Bit(ref.flood[a], k))
                            continue;
                        // The target's partner is in reach from here, so no clipping is needed.
                        if (k == rev(i)) {
                            visible = true;
                            break;
                        }
                        // A portal on a chain must be in the flood from both ends.
                        if (!Bit(ref.flood[i], rev(k)))
                            continue;
                        const int32_t d = portal(k).toCluster;
                        Held& there = held[d];
                        // The cluster already holds the most it can, so another chain adds
                        // nothing.
                        if (there.reached && there.whole)
                            continue;
                        if (there.reached) {
                            // The empty winding is not looked at, because `whole` is set.
                            keep(d, Winding(), true);
                            continue;
                        }
                        Winding out;
                        PlainClipToSeparators(from, *q.winding, *portal(k).winding, a >= N, out);
                        // Nothing of the target is left through k. The cluster is not marked
                        // reached, so a later chain may still be its first.
                        if (out.count == 0)
                            continue;
                        // Some of the target survived all the way to the cluster it leads into.
                        if (d == r.toCluster) {
                            visible = true;
                            break;
                        }
                        there.reached = true;
                        keep(d, out, false);
                    }
                }
                // Counts only pairs that needed the search, not those settled by the cases above.
                ++(visible ? ref.searchedVisible : ref.searchedHidden);
            }
            if (visible) {
                // Visibility is stored both ways, though only one direction was searched.
                Set(ref.vis[a], i);
                Set(ref.vis[i], a);
            }
        }
    }

    PlainRows(v, ref);
    return ref;
}
