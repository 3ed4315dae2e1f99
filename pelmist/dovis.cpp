// The driver of the four phases, each a job over all portals or all
// clusters that ends before the next begins, and the teardown.
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "basicflood.h"
#include "bittranspose.h"
#include "clusterrow.h"
#include "common/log.h"
#include "portalflow.h"
#include "portalfront.h"
#include "portalrank.h"
#include "progressline.h"
#include "viscompiler.h"
#include "visscratch.h"
#include "zeroblock.h"

// What every item of a phase is handed: the compiler and one scratch
// space per thread of the pool, indexed by the running thread's number.
struct PhaseWork {
    VisCompiler& vis;
    VisScratch* scratch;
};

static void FrontJob(int32_t item, int32_t, void* user)
{
    ComputeFrontBlock(item, static_cast<PhaseWork*>(user)->vis);
}
static void FloodJob(int32_t item, int32_t worker, void* user)
{
    PhaseWork& work = *static_cast<PhaseWork*>(user);
    BasicFlood(item, work.vis, work.scratch[worker].flood);
}
static void FlowJob(int32_t item, int32_t worker, void* user)
{
    PhaseWork& work = *static_cast<PhaseWork*>(user);
    PortalFlow(item, work.vis, work.scratch[worker].flow);
}
static void RowJob(int32_t item, int32_t, void* user) { BuildClusterRow(item, static_cast<PhaseWork*>(user)->vis); }
static void TransposeJob(int32_t item, int32_t, void* user)
{
    TransposeBlockRows(*static_cast<BitTransposeJob*>(user), item);
}
static void SymmetryJob(int32_t item, int32_t, void* user)
{
    SymmetrizeBlockRows(*static_cast<BitTransposeJob*>(user), item);
}
static void FloodPairJob(int32_t item, int32_t, void* user) { MarkFloodPairs(item, static_cast<PhaseWork*>(user)->vis); }

// Runs `job` over items 0 .. items - 1 and returns the wall time in seconds. It waits for the job
// to end, so callers may pass the address of a local as `user`, and the next phase finds the
// results complete.
static double RunPhase(VisCompiler& vis, JobCallback job, void* user, int32_t items)
{
    auto start = std::chrono::steady_clock::now();
    RunJob(vis.pool, job, user, items);
    WaitForJob(vis.pool);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A job whose items also move the progress line on.
struct ShownJob {
    JobCallback job;
    void* user;
    ProgressLine* line;
};

// Runs on the pool's threads, so several items can report to the one progress line at the same
// time. An item is counted only once its work is done.
static void ShownItem(int32_t item, int32_t worker, void* user)
{
    ShownJob& shown = *static_cast<ShownJob*>(user);
    shown.job(item, worker, shown.user);
    ProgressItemDone(*shown.line, ProgressLine::Clock::now());
}

// A phase the progress line follows under `name`; the line is wiped before
// the phase returns, ahead of the next console line.
static double RunShownPhase(VisCompiler& vis, const char* name, JobCallback job, void* user, int32_t items)
{
    // Without a descriptor to draw on, the job runs directly and its items skip the wrapper.
    if (vis.progress.fd < 0)
        return RunPhase(vis, job, user, items);
    ShownJob shown{job, user, &vis.progress};
    BeginProgress(vis.progress, name, items, ProgressLine::Clock::now());
    const double seconds = RunPhase(vis, ShownItem, &shown, items);
    EndProgress(vis.progress);
    return seconds;
}

static void ReleaseFrontSets(VisCompiler& vis)
{
    // floodColumns points into this same block during the flow, so it has to be cleared along with
    // frontBlock. The size must still be in blockBytes here, which is why ReleaseBlocks zeroes it
    // last.
    FreeZeroBlock(vis.frontBlock, vis.blockBytes);
    vis.frontBlock = nullptr;
    vis.floodColumns = nullptr;
    for (VisPortal& p : vis.portals) {
        p.frontSet = nullptr;
        p.frontSetLength = 0;
    }
}

static void ReleaseAheadWords(VisCompiler& vis)
{
    FreeZeroBlock(vis.aheadWords, vis.aheadBytes);
    vis.aheadWords = nullptr;
    vis.aheadBytes = 0;
}

// Runs before an allocation, after a failed one and at teardown, so some or all blocks may already
// be gone. Pointers and sizes are reset to leave a state that can be released again, and the
// portals and clusters lose their pointers into the freed blocks.
static void ReleaseBlocks(VisCompiler& vis)
{
    ReleaseFrontSets(vis);
    ReleaseAheadWords(vis);
    FreeZeroBlock(vis.floodBlock, vis.blockBytes);
    FreeZeroBlock(vis.visBlock, vis.blockBytes);
    FreeZeroBlock(vis.rowBlock, vis.rowBlockBytes);
    vis.floodBlock = vis.visBlock = nullptr;
    vis.rowBlock = nullptr;
    vis.blockBytes = vis.rowBlockBytes = 0;
    for (VisPortal& p : vis.portals) {
        p.floodSet = p.visSet = nullptr;
        p.floodSetLength = p.visSetLength = 0;
    }
    for (VisCluster& c : vis.clusters) {
        c.row = nullptr;
        c.rowLength = 0;
    }
}

// Flattens the clusters' portal lists into two arrays: one link per portal, and the same lists as
// bit words. Cluster c owns the entries from first[c] up to first[c + 1], hence the C + 1 offsets.
static void BuildClusterLinks(VisCompiler& vis)
{
    const int32_t C = vis.clusters.count;
    vis.firstLink.SetCount(C + 1);
    vis.firstListWord.SetCount(C + 1);
    vis.links.count = 0;
    vis.links.Grow(vis.portals.count);
    vis.listWords.count = 0;
    for (int32_t c = 0; c < C; ++c) {
        vis.firstLink.items[c] = vis.links.count;
        vis.firstListWord.items[c] = vis.listWords.count;
        const Array<int32_t>& list = vis.clusters.items[c].portals;
        for (int32_t n = 0; n < list.count; ++n) {
            const int32_t k = list.items[n];
            // Ascending order puts portals of the same 64-bit word next to each other, so each
            // word appears once per list. Portals 3, 70 and 75 give word 0 with bit 3 and word 1
            // with bits 6 and 11.
            assert(n == 0 || list.items[n - 1] < k);
            vis.links.Append(VisLink{k, ReversePortalIndex(vis, k), vis.portals.items[k].toCluster});
            // The first test starts a new entry for each cluster, even when the previous cluster's
            // list ended in the same word; it also keeps Last() off an empty array.
            if (vis.listWords.count == vis.firstListWord.items[c] || vis.listWords.Last().word != (k >> 6))
                vis.listWords.Append(VisListWord{k >> 6, 0});
            vis.listWords.Last().bits |= uint64_t(1) << (k & 63);
        }
    }
    // The closing offsets let the last cluster's range be read like the others.
    vis.firstLink.items[C] = vis.links.count;
    vis.firstListWord.items[C] = vis.listWords.count;
}

// Room for each portal's words ahead: as many as its toCluster's list has.
static int64_t PlaceAheadWords(VisCompiler& vis)
{
    const int32_t P = vis.portals.count;
    vis.aheadFirst.SetCount(P);
    vis.aheadCount.SetCount(P);
    int64_t total = 0;
    for (int32_t n = 0; n < P; ++n) {
        const int32_t c = vis.portals.items[n].toCluster;
        vis.aheadFirst.items[n] = total;
        vis.aheadCount.items[n] = 0;
        // This is an upper bound, since only words holding a portal in front are kept. A portal
        // leading to the list 3, 70, 75 gets room for 2 words, and aheadCount tells how many are
        // in use.
        total += vis.firstListWord.items[c + 1] - vis.firstListWord.items[c];
    }
    return total;
}

// Copies the windings into one array, with winding j at firstPoint[j] .. firstPoint[j + 1]. Portal
// j and its reverse j + N share a winding, so the first half of the portals covers them all.
static void GatherPoints(VisCompiler& vis)
{
    const int32_t N = vis.portals.count / 2;
    vis.firstPoint.SetCount(N + 1);
    vis.points.count = 0;
    for (int32_t j = 0; j < N; ++j) {
        vis.firstPoint.items[j] = vis.points.count;
        const Winding& w = *vis.portals.items[j].winding;
        vis.points.AppendMany(w.items, w.count);
    }
    vis.firstPoint.items[N] = vis.points.count;
}

// All storage at once, so that a map too large for memory fails before
// any time is spent. Large blocks come straight from the system as zero
// pages, which are touched (and so resident) only when a phase writes them.
bool AllocateVisStorage(Context& ctx, VisCompiler& vis)
{
    BuildClusterLinks(vis);
    GatherPoints(vis);
    // Must come before the sizes below are overwritten, because freeing blocks from an earlier run
    // needs their old sizes.
    ReleaseBlocks(vis);
    // Reads firstListWord, so BuildClusterLinks has to have run.
    const int64_t aheadTotal = PlaceAheadWords(vis);
    const int64_t P = vis.portals.count;
    const int64_t C = vis.clusters.count;
    // One bit per portal, rounded up to whole words: 130 portals need 3 words.
    vis.setWords = static_cast<int32_t>((P + 63) / 64);
    const size_t words = static_cast<size_t>(P) * static_cast<size_t>(vis.setWords);
    // Without portals the three square blocks stay null, and the check below does not count that
    // as a failure.
    if (words > 0) {
        vis.blockBytes = words * sizeof(uint64_t);
        vis.frontBlock = static_cast<uint64_t*>(AllocateZeroBlock(vis.blockBytes));
        vis.floodBlock = static_cast<uint64_t*>(AllocateZeroBlock(vis.blockBytes));
        vis.visBlock = static_cast<uint64_t*>(AllocateZeroBlock(vis.blockBytes));
    }
    // The extra entry keeps the size above zero when no portal has words ahead, so a null result
    // can only mean failure.
    vis.aheadBytes = (static_cast<size_t>(aheadTotal) + 1) * sizeof(VisListWord);
    vis.aheadWords = static_cast<VisListWord*>(AllocateZeroBlock(vis.aheadBytes));
    const size_t rowBytes = static_cast<size_t>(C) * static_cast<size_t>((C + 7) / 8);
    vis.rowBlockBytes = rowBytes > 0 ? rowBytes : 1;
    vis.rowBlock = static_cast<uint8_t*>(AllocateZeroBlock(vis.rowBlockBytes));
    bool ok = vis.rowBlock && vis.aheadWords && (words == 0 || (vis.frontBlock && vis.floodBlock && vis.visBlock));
    if (!ok) {
        ReleaseBlocks(vis);
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "DoVis: Not enough memory for %lld portals and %lld clusters.",
                      static_cast<long long>(P), static_cast<long long>(C));
    }
    return ok;
}

// The flow with what it needs around it: the flood sets' columns before,
// in the front sets' block, which no later phase reads; and afterwards
// the mirror images of the marks, since each item marks only its own
// portal's row, for the later portals it sees.
static double RunFlow(PhaseWork& work)
{
    VisCompiler& vis = work.vis;
    const int32_t P = vis.portals.count;
    for (VisPortal& p : vis.portals) {
        p.frontSet = nullptr;
        p.frontSetLength = 0;
    }
    BitTransposeJob columns;
    columns.from = vis.floodBlock;
    columns.to = vis.frontBlock;
    columns.size = P;
    columns.words = vis.setWords;
    double seconds = RunPhase(vis, TransposeJob, &columns, vis.setWords);
    vis.floodColumns = vis.frontBlock;

    RankPortals(vis);
    seconds += RunShownPhase(vis, "Visibility Flow", FlowJob, &work, P);

    BitTransposeJob mirror;
    mirror.to = vis.visBlock;
    mirror.size = P;
    mirror.words = vis.setWords;
    return seconds + RunPhase(vis, SymmetryJob, &mirror, vis.setWords);
}

bool DoVis(Context& ctx, VisCompiler& vis)
{
    vis.phaseSeconds = VisPhaseTimes();
    const int32_t C = vis.clusters.count;
    const int32_t P = vis.portals.count;
    if (C == 0) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "DoVis: No clusters on map %s.", CStr(vis.fileName));
        return true;
    }

    ctx.log.Print(LOG_PROGRESS, "Allocation and infront Precomputation...");
    if (!AllocateVisStorage(ctx, vis))
        return false;
    std::unique_ptr<VisScratch[]> scratch(new VisScratch[static_cast<size_t>(vis.pool.workerCount) + 1]);
    PhaseWork work{vis, scratch.get()};
    const int32_t frontBlocks = (P / 2 + FRONT_BLOCK_PORTALS - 1) / FRONT_BLOCK_PORTALS;
    vis.phaseSeconds.front = RunShownPhase(vis, "Infront Precomputation", FrontJob, &work, frontBlocks);

    ctx.log.Print(LOG_PROGRESS, "Basic Flood...");
    vis.phaseSeconds.flood = RunShownPhase(vis, "Basic Flood", FloodJob, &work, P);
    ReleaseAheadWords(vis);

    if (vis.fast) {
        // Every portal the flood lets through counts as seen: more than the
        // flow would keep, never less.
        ctx.log.Print(LOG_PROGRESS, "Visibility Flow skipped: rows from the basic flood alone.");
        vis.phaseSeconds.flow = RunPhase(vis, FloodPairJob, &work, P);
        BitTransposeJob mirror;
        mirror.to = vis.visBlock;
        mirror.size = P;
        mirror.words = vis.setWords;
        vis.phaseSeconds.flow += RunPhase(vis, SymmetryJob, &mirror, vis.setWords);
    } else {
        ctx.log.Print(LOG_PROGRESS, "Visibility Flow...");
        vis.phaseSeconds.flow = RunFlow(work);
    }
    ReleaseFrontSets(vis);

    ctx.log.Print(LOG_PROGRESS, "Cluster Visibility...");
    vis.phaseSeconds.rows = RunShownPhase(vis, "Cluster Visibility", RowJob, &work, C);
    return true;
}

// The rows are borrowed from rowBlock, not copied: call this after DoVis has succeeded and use
// them before FreeVisCompiler.
void CollectRows(const VisCompiler& vis, Array<const uint8_t*>& rows)
{
    rows.SetCount(vis.clusters.count);
    for (int32_t c = 0; c < vis.clusters.count; ++c)
        rows.items[c] = vis.clusters.items[c].row;
}

void FreeVisCompiler(VisCompiler& vis)
{
    DestroyThreadPool(vis.pool);
    ReleaseBlocks(vis);
    Release(vis.fileName);
    vis.clusters.Release();
    vis.portals.Release();
    vis.windings.Release();
    vis.links.Release();
    vis.firstLink.Release();
    vis.listWords.Release();
    vis.firstListWord.Release();
    vis.aheadFirst.Release();
    vis.aheadCount.Release();
    vis.points.Release();
    vis.firstPoint.Release();
    vis.flowRank.Release();
    vis.setWords = 0;
}
