#include "orvalt/driver/compileworld.h"

#include <cassert>
#include <string>

#include "common/cstring.h"
#include "common/log.h"
#include "orvalt/bsp/bspbuilder.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/portals/detailfaces.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/leaktrail.h"
#include "orvalt/portals/leaktrailfile.h"
#include "orvalt/portals/modelleafs.h"
#include "orvalt/portals/patchleafs.h"
#include "orvalt/portals/portalbuilder.h"
#include "orvalt/portals/portalfilewriter.h"
#include "orvalt/portals/visiblefaces.h"

namespace {

// Opaque leafs, flood and visible faces: the part that both passes share.
bool MarkReachedSpace(Context& ctx, _CBSPTree& tree, CPortalBuilder& portals, bool rebuildWindings)
{
    MarkOpaqueLeafs(ctx, tree);
    ctx.stages.Charge(Stage::Opaque);
    FloodFromOrigins(ctx, portals);
    ctx.stages.Charge(Stage::Flood);
    const bool anyVisible = MarkVisibleFaces(ctx, tree, rebuildWindings);
    ctx.stages.Charge(Stage::VisibleFaces);
    return anyVisible;
}

// Tells the designer where the map is open and prepares the trail next to
// the map. The trail is a help, not an output the run depends on: when it
// cannot be written the run goes on as before, and an older trail, which
// would point at another hole, goes with the commit.
void ReportLeak(Context& ctx, const MapStore& map, const CPortalBuilder& portals, WorldOutputs& outputs)
{
    const LeakTrail trail = FindLeakTrail(portals);
    if (trail.entity < 0)
        return;
    const CString* classname = GetKeyValue(map.entities[trail.entity], "classname");
    const Vec4& origin = trail.points.front();
    const int points = static_cast<int>(trail.points.size());
    const CString name = DeriveOutputName(CStr(*map.fileName), ".lin");
    std::string why;
    if (PrepareLeakTrailFile(CStr(name), trail, outputs.trailFile, why)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Leak from entity %d (%s) at (%g %g %g): trail of %d points in %s.",
                      static_cast<int>(trail.entity), classname ? CStr(*classname) : "", origin.x, origin.y, origin.z,
                      points, CStr(name));
    } else {
        outputs.staleTrail = CStr(name);
        ctx.log.Print(LOG_CONSOLE_AND_FILE,
                      "Leak from entity %d (%s) at (%g %g %g): trail of %d points, but %s could not be written: %s.",
                      static_cast<int>(trail.entity), classname ? CStr(*classname) : "", origin.x, origin.y, origin.z,
                      points, CStr(name), why.c_str());
    }
}

}  // namespace

bool CompileWorld(Context& ctx, _CBSPTree& tree, MapStore& map, WorldOutputs& outputs)
{
    DiscardAtomicFile(outputs.portalFile);
    DiscardAtomicFile(outputs.trailFile);
    outputs.staleTrail.clear();
    outputs.portalRecords = 0;
    outputs.clusters = 0;
    ctx.stages.Restart();

    tree.mapStore = &map;
    CBSPBuilder builder;
    CPortalBuilder portals;

    if (!BuildTree(ctx, builder, tree)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compilation failed...");
        return false;
    }
    ctx.stages.Charge(Stage::Build);

    BuildPortals(ctx, portals, tree);
    ctx.stages.Charge(Stage::Portals);
    if (!MarkReachedSpace(ctx, tree, portals, true)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Map has no reachable surfaces...");
        return false;
    }

    if (!IsMapClosed(portals)) {
        // A leak is a result, not a failure: the first tree is kept and both
        // files are still written.
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Map is not closed...");
        ReportLeak(ctx, map, portals, outputs);
    } else {
        // A trail left by an earlier compile would send the designer to a
        // hole that is already mended.
        outputs.staleTrail = CStr(DeriveOutputName(CStr(*map.fileName), ".lin"));
        ctx.log.Print(LOG_PROGRESS, "Rebuilding optimized tree...");
        RebuildOptimizedTree(ctx, builder);
        ctx.stages.Charge(Stage::Rebuild);
        RebuildPortals(ctx, portals);
        ctx.stages.Charge(Stage::Portals);
        MarkReachedSpace(ctx, tree, portals, false);
    }
    PlaceDetailFaces(ctx, tree);
    ctx.stages.Charge(Stage::VisibleFaces);

    AssignPatchLeafs(tree, portals);
    const int32_t unlistedModels = AssignModelLeafs(tree);
    if (unlistedModels > 0)
        ctx.log.Print(LOG_PROGRESS, "%*d model surfaces in no reached leaf, dropped.", ctx.countWidth,
                      static_cast<int>(unlistedModels));
    ComputeNodeBounds(tree, portals.portalSet);
    ctx.stages.Charge(Stage::Portals);
    outputs.clusters = portals.nextLeafNumber;
    assert(map.fileName);
    const CString portalFileName = DeriveOutputName(CStr(*map.fileName), ".prt");
    PreparePortalFile(ctx, CStr(portalFileName), portals, outputs.portalFile, &outputs.portalRecords);
    ctx.stages.Charge(Stage::Write);
    return true;
}
