// The visibility compiler's state for one run: the directed portals read
// from the portal file, the clusters they join, the thread pool that runs
// the four phases, and the storage of the bit sets and rows.
#pragma once

#include <cstdint>

#include "common/array.h"
#include "common/context.h"
#include "common/cstring.h"
#include "common/geometry.h"
#include "common/threadpool.h"
#include "progressline.h"

// One direction through a portal of the portal file. Portal j < N runs as
// its file record does, portal N + j the other way round and shares j's
// winding.
struct VisPortal {
    Plane plane;              // unit normal into toCluster, negated distance
    const Winding* winding = nullptr;  // VisCompiler::windings[j] for portals j and N + j
    int32_t fromCluster = 0;  // the cluster that lists this portal
    int32_t toCluster = 0;    // the cluster the portal leads into

    // Bit sets over portal indices, bit k in 64-bit word k / 64 (which is
    // bit k % 8 of byte k / 8 on this little-endian platform). Null with
    // length 0 until the first phase creates them; lengths are in bytes,
    // (P + 7) / 8.
    uint64_t* frontSet = nullptr;
    uint64_t* floodSet = nullptr;
    uint64_t* visSet = nullptr;
    int32_t frontSetLength = 0;
    int32_t floodSetLength = 0;
    int32_t visSetLength = 0;
};

struct VisCluster {
    Array<int32_t> portals;  // portals leaving this cluster: forward ones, then reversed ones
    uint8_t* row = nullptr;  // (C + 7) / 8 bytes, cluster d visible when bit d is set
    int32_t rowLength = 0;
};

// One entry of a cluster's portal list with what the phases ask of that
// portal, so that walking a list touches one contiguous array.
struct VisLink {
    int32_t portal;
    int32_t reverse;    // ReversePortalIndex(portal)
    int32_t toCluster;  // the portal's toCluster
};

// One 64-bit word of portal indices with the bits of one cluster's
// portals in it. A cluster's list is in ascending portal order (forward
// portals in file order, then their reverses), so its words from low to
// high, and their bits from low to high, run through the list in order.
struct VisListWord {
    int32_t word;
    uint64_t bits;
};

// Wall-clock seconds of each phase of the last DoVis.
struct VisPhaseTimes {
    double front = 0;
    double flood = 0;
    double flow = 0;
    double rows = 0;
};

struct VisCompiler {
    Array<VisPortal> portals;
    Array<Winding> windings;  // the forward portals' windings, in portal order
    Array<VisCluster> clusters;
    ThreadPool pool;
    CString fileName;  // the .bsp path (the .prt path while it is being read)

    // Every cluster's portal list in list order, cluster c's entries at
    // links[firstLink[c] .. firstLink[c + 1]).
    Array<VisLink> links;
    Array<int32_t> firstLink;
    // The same lists as words of bits, cluster c's at
    // listWords[firstListWord[c] .. firstListWord[c + 1]).
    Array<VisListWord> listWords;
    Array<int32_t> firstListWord;

    // What the flood may take right after passing portal n: the words of
    // n's toCluster list with only the portals in front of n left, empty
    // words dropped. Portal n's are aheadWords[aheadFirst[n] ..
    // + aheadCount[n]); filled by the first phase with the front sets.
    // Reading these few contiguous words instead of n's front set at each
    // list word saves the flood a cache miss per word.
    VisListWord* aheadWords = nullptr;
    size_t aheadBytes = 0;
    Array<int64_t> aheadFirst;
    Array<int32_t> aheadCount;

    // The points of the forward portals' windings one after another,
    // winding j's at points[firstPoint[j] .. firstPoint[j + 1]).
    Array<Vec4> points;
    Array<int32_t> firstPoint;

    // One block per kind of bit set, setWords words per portal (blockBytes
    // each); the rows share one block of C * R bytes (rowBlockBytes). All
    // come from AllocateZeroBlock.
    int32_t setWords = 0;
    size_t blockBytes = 0;
    size_t rowBlockBytes = 0;
    uint64_t* frontBlock = nullptr;
    // After the flood the front sets are done with, and their block takes
    // the flood sets transposed: row x has bit i when portal x is in
    // portal i's floodSet. The flow asks these columns a row at a time.
    const uint64_t* floodColumns = nullptr;
    // Each portal's place in an order of the portals' geometry: the pair
    // of portals a and b is searched from a when flowRank[a] < flowRank[b].
    Array<int32_t> flowRank;
    uint64_t* floodBlock = nullptr;
    uint64_t* visBlock = nullptr;
    uint8_t* rowBlock = nullptr;

    VisPhaseTimes phaseSeconds;
    // Rows straight from the basic flood, the flow left out: a quick,
    // generous answer for a test compile.
    bool fast = false;
    // Drawn only when main gives it a terminal.
    ProgressLine progress;
};

inline int32_t ReversePortalIndex(const VisCompiler& vis, int32_t i)
{
    int32_t n = vis.portals.count / 2;
    return i < n ? i + n : i - n;
}

// The points of directed portal `portal`'s winding (shared with its
// reverse), in VisCompiler::points; their number in `count`.
inline const Vec4* PortalPoints(const VisCompiler& vis, int32_t portal, int32_t& count)
{
    const int32_t half = vis.portals.count / 2;
    const int32_t w = portal < half ? portal : portal - half;
    const int32_t first = vis.firstPoint.items[w];
    count = vis.firstPoint.items[w + 1] - first;
    return vis.points.items + first;
}

inline bool TestBit(const uint64_t* words, int32_t k)
{
    return (words[k >> 6] >> (k & 63)) & 1u;
}

inline void SetBit(uint64_t* words, int32_t k)
{
    words[k >> 6] |= uint64_t(1) << (k & 63);
}

// Reads the header of the .bsp and the whole .prt next to it into
// directed portals and clusters. Logs its message and returns false on
// any input it cannot trust.
bool LoadVisInput(Context& ctx, VisCompiler& vis, const char* bspPath);

// Prepares what the phases work on: the flattened cluster lists and
// winding points, the three kinds of bit sets and the rows, all zero. Logs and returns false
// when memory does not suffice. DoVis calls it first.
bool AllocateVisStorage(Context& ctx, VisCompiler& vis);

// The four phases. Returns false only when the bit sets cannot be
// allocated; no rows exist then.
bool DoVis(Context& ctx, VisCompiler& vis);

// The rows of all clusters in cluster order, for WriteVisibility.
void CollectRows(const VisCompiler& vis, Array<const uint8_t*>& rows);

// Stops the pool and frees everything; the compiler is empty afterwards.
void FreeVisCompiler(VisCompiler& vis);
