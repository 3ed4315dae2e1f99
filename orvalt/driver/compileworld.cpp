#include "orvalt/driver/compileworld.h"

#include <cassert>
#include <chrono>

#include "common/cstring.h"
#include "common/log.h"
#include "orvalt/bsp/bspbuilder.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/portalbuilder.h"
#include "orvalt/portals/portalfilewriter.h"
#include "orvalt/portals/visiblefaces.h"

WorldStageTimes gWorldStageTimes;

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time since the last call to one stage's total.
struct StageTimer {
    Clock::time_point last = Clock::now();

    void Charge(double& stage)
    {
        const Clock::time_point now = Clock::now();
        stage += std::chrono::duration<double>(now - last).count();
        last = now;
    }
};

// Opaque leafs, flood and visible faces: the part that both passes share.
bool MarkReachedSpace(_CBSPTree& tree, CPortalBuilder& portals, bool rebuildWindings, StageTimer& timer)
{
    MarkOpaqueLeafs(tree);
    timer.Charge(gWorldStageTimes.opaque);
    FloodFromOrigins(portals);
    timer.Charge(gWorldStageTimes.flood);
    const bool anyVisible = MarkVisibleFaces(tree, rebuildWindings);
    timer.Charge(gWorldStageTimes.visibleFaces);
    return anyVisible;
}

}  // namespace

bool CompileWorld(_CBSPTree& tree, MapStore& map, bool& portalFileWritten)
{
    portalFileWritten = false;
    gWorldStageTimes = WorldStageTimes();
    StageTimer timer;

    tree.mapStore = &map;
    CBSPBuilder builder;
    CPortalBuilder portals;

    if (!BuildTree(builder, tree)) {
        gLog.Print(LOG_CONSOLE_AND_FILE, "Compilation failed...");
        return false;
    }
    timer.Charge(gWorldStageTimes.build);

    BuildPortals(portals, tree);
    timer.Charge(gWorldStageTimes.portals);
    if (!MarkReachedSpace(tree, portals, true, timer)) {
        gLog.Print(LOG_CONSOLE_AND_FILE, "Map has no reachable surfaces...");
        return false;
    }

    if (!IsMapClosed(portals)) {
        // A leak is a result, not a failure: the first tree is kept and both
        // files are still written.
        gLog.Print(LOG_CONSOLE_AND_FILE, "Map is not closed...");
    } else {
        gLog.Print(LOG_CONSOLE_AND_FILE, "Rebuilding optimized tree...");
        RebuildOptimizedTree(builder);
        timer.Charge(gWorldStageTimes.rebuild);
        RebuildPortals(portals);
        timer.Charge(gWorldStageTimes.portals);
        MarkReachedSpace(tree, portals, false, timer);
    }

    ComputeNodeBounds(tree, portals.portalSet);
    assert(map.fileName);
    const CString portalFileName = DeriveOutputName(CStr(*map.fileName), ".prt");
    portalFileWritten = WritePortalFile(CStr(portalFileName), portals);
    return true;
}
