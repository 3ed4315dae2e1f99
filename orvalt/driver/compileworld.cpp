#include "orvalt/driver/compileworld.h"

#include <cassert>
#include <chrono>
#include <string>

#include "common/cstring.h"
#include "common/log.h"
#include "orvalt/bsp/bspbuilder.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/leaktrail.h"
#include "orvalt/portals/leaktrailfile.h"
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

// Tells the designer where the map is open and leaves the trail next to
// the map. The trail is a help, not an output the run depends on: when it
// cannot be written the run goes on as before.
void ReportLeak(const MapStore& map, const CPortalBuilder& portals)
{
    const LeakTrail trail = FindLeakTrail(portals);
    if (trail.entity < 0)
        return;
    const CString* classname = GetKeyValue(map.entities[trail.entity], "classname");
    const Vec4& origin = trail.points.front();
    const int points = static_cast<int>(trail.points.size());
    const CString name = DeriveOutputName(CStr(*map.fileName), ".lin");
    std::string why;
    if (WriteLeakTrailFile(CStr(name), trail, why))
        gLog.Print(LOG_CONSOLE_AND_FILE, "Leak from entity %d (%s) at (%g %g %g): trail of %d points in %s.",
                   static_cast<int>(trail.entity), classname ? CStr(*classname) : "", origin.x, origin.y, origin.z,
                   points, CStr(name));
    else
        gLog.Print(LOG_CONSOLE_AND_FILE,
                   "Leak from entity %d (%s) at (%g %g %g): trail of %d points, but %s could not be written: %s.",
                   static_cast<int>(trail.entity), classname ? CStr(*classname) : "", origin.x, origin.y, origin.z,
                   points, CStr(name), why.c_str());
}

// A trail left by an earlier compile would send the designer to a hole
// that is already mended.
void RemoveStaleTrail(const MapStore& map)
{
    const CString name = DeriveOutputName(CStr(*map.fileName), ".lin");
    std::string why;
    if (!RemoveStaleLeakTrail(CStr(name), why))
        gLog.Print(LOG_CONSOLE_AND_FILE, "Leak trail %s of an earlier compile could not be removed: %s.", CStr(name),
                   why.c_str());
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
        ReportLeak(map, portals);
    } else {
        RemoveStaleTrail(map);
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
