// Phase three: for every pair of directed portals, whether a line of sight
// passes through both, found by a search through the clusters between
// them in which the target is cut by the separating planes spanned
// between the source and each portal passed. A cluster reached by a second
// chain is searched again with the whole target, so that no chain's line
// is lost to the one found first.
#pragma once

#include <cstdint>
#include <memory>

#include "common/array.h"
#include "common/geometry.h"
#include "separatingplanes.h"
#include "viscompiler.h"

// Two buffers a cut writes into in turn.
struct ClipBuffers {
    Vec4 points[2][CLIP_BUFFER_POINTS];
};

// What the current pair's search knows of one cluster: the part of the
// target the first chain into it leaves (FlowSearch::reachPoints[first ..
// first + count)), or the whole target when `whole`, current when
// stamp == FlowSearch::visit.
struct FlowReach {
    uint32_t stamp;
    int32_t first;
    int32_t count;
    uint8_t queued;  // waiting in FlowSearch::queue
    uint8_t whole;
};

// The search state of one source portal, reused for all its targets and,
// through the thread's scratch space, by later items.
struct FlowSearch {
    const VisPortal* source = nullptr;
    const VisPortal* target = nullptr;
    int32_t sourceIndex = 0;
    int32_t targetReverse = 0;
    bool reversedSource = false;

    // The clusters the current pair's search has reached, and those still
    // to search from, last in first out.
    Array<FlowReach> reach;
    Array<Vec4> reachPoints;
    Array<int32_t> queue;
    uint32_t visit = 0;
    // A cut's buffers, and the polygon searched from, copied out of
    // reachPoints, which grows while the cluster is searched.
    ClipBuffers cut;
    Vec4 from[CLIP_BUFFER_POINTS];

    // The separating planes of (source, pass portal k) depend on nothing
    // else, so each is made once per source. Portal k and its reverse
    // share winding w and so one slot: its planes are planes[first ..
    // first + count) when stamp == planeGeneration. One record, so that a
    // lookup costs one cache line.
    struct PlaneSlot {
        uint32_t stamp;
        int32_t first;
        int32_t count;
    };
    Array<PlaneSlot> planeSlots;
    Array<Plane> planes;
    uint32_t planeGeneration = 0;

    // The cluster lists cut down to the portals in the source's floodSet,
    // in list order: no search of this source passes any other portal,
    // and every target's reverse is among them. Cluster c's entries are
    // links[listFirst[c] .. listEnd[c]) when listStamp[c] == listGeneration;
    // other clusters keep none.
    Array<VisLink> links;
    Array<uint32_t> listStamp;
    Array<int32_t> listFirst;
    Array<int32_t> listEnd;
    Array<int32_t> listed;  // the clusters with entries
    uint32_t listGeneration = 0;

    FlowSearch() = default;
    FlowSearch(const FlowSearch&) = delete;
    FlowSearch& operator=(const FlowSearch&) = delete;
};

// Job of phase three: tests portal `index` against every later portal and
// marks the visible ones in its own visSet; VisCompiler::floodColumns must
// hold the flood sets' columns, which the searches ask instead of the
// targets' flood sets. The marks' mirror images, in the later
// portals' visSets, are left to the caller. Searches with the calling
// thread's `search`.
void PortalFlow(int32_t index, VisCompiler& vis, FlowSearch& search);

// Searches from the source through the clusters for the target, starting
// with the whole target in the cluster the source leads into. True when
// the cluster behind the target is reached with some of the target left.
bool FlowCluster(VisCompiler& vis, FlowSearch& search);

// `points` cut by every plane in order, as ClipWinding would cut a winding
// of them, on raw points: writes into `buffers` and returns the
// count, with the result's points in *result (possibly `points` itself).
int32_t ClipPointsByPlanes(const Vec4* points, int32_t count, const Plane* planes, int32_t planeCount,
                           ClipBuffers& buffers, const Vec4** result);

// Job of --fast: portal `index`'s visSet gets what the flow could mark
// at most, from its flood set alone: the portals whose reverses it holds.
// The mirror images are left to the caller, as the flow's are.
void MarkFloodPairs(int32_t index, VisCompiler& vis);
