// Loading: the header check of the .bsp, then the portal file next to it,
// turned into directed portals and the clusters' portal lists.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "visibilitylump.h"
#include "common/log.h"
#include "common/portalfile.h"
#include "common/regularfile.h"
#include "pelmist/visbudget.h"
#include "viscompiler.h"

static bool ReadExact(FILE* f, void* out, size_t size)
{
    return size == 0 || fread(out, 1, size, f) == size;
}

// The plane from p0 and the first corner pair that spans an area:
// normalize((p_k - p0) x (p_(k-1) - p0)) for the smallest k >= 2 that gives
// a finite unit normal. A corner left on a straight edge makes the first
// pair collinear, and its normal would be NaN.
static bool PortalPlane(const Winding& w, Plane& plane)
{
    const Vec4& p0 = w.items[0];
    for (int32_t k = 2; k < w.count; ++k) {
        Vec4 v = Cross(Sub(w.items[k], p0), Sub(w.items[k - 1], p0));
        if (Dot4(v, v) == 0.0f)
            continue;
        Vec4 normal = Normalize(v);
        if (!IsFiniteVec(normal))
            continue;
        plane = normal;
        plane.w = -Dot4(normal, p0);
        return true;
    }
    return false;
}

static bool InvalidPortalFile(Context& ctx, FILE* f, const char* path)
{
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "File %s is not a valid binary portal file.", path);
    fclose(f);
    return false;
}

// Reads the records into forward portals 0..N-1; every record's cluster
// numbers, point count and size are checked before they are used.
static bool ReadPortalRecords(Context& ctx, VisCompiler& vis, const char* path)
{
    int64_t remaining = -1;
    FILE* f = OpenRegularFile(path, remaining);
    if (!f) {
        ReportUnopenedInput(ctx.log, path);
        return false;
    }

    PortalFileHeader header;
    if (!ReadExact(f, &header, sizeof header) || std::memcmp(header.magic, "BPRT", 4) != 0 || header.version != 0 ||
        header.count < 0)
        return InvalidPortalFile(ctx, f, path);
    remaining -= static_cast<int64_t>(sizeof header);
    const int32_t count = header.count;
    ctx.log.Print(LOG_PROGRESS, "Reading %d portals from %s.", count, path);

    // Every record takes at least its 12 bytes, and both directions of all
    // of them must be numbered in 32 bits.
    if (count > remaining / static_cast<int64_t>(sizeof(PortalFileRecord)) || count > INT32_MAX / 2 - 8)
        return InvalidPortalFile(ctx, f, path);

    const int32_t C = vis.clusters.count;
    vis.portals.Grow(count);
    Array<float> coords;
    int32_t skipped = 0;
    int64_t keptPoints = 0;  // all windings' points are numbered in 32 bits later
    for (int32_t r = 0; r < count; ++r) {
        PortalFileRecord record;
        if (!ReadExact(f, &record, sizeof record))
            return InvalidPortalFile(ctx, f, path);
        remaining -= static_cast<int64_t>(sizeof record);
        const int32_t n = record.pointCount;
        if (n < 0 || n > remaining / 12)
            return InvalidPortalFile(ctx, f, path);
        remaining -= 12 * static_cast<int64_t>(n);
        keptPoints += n;
        if (keptPoints > INT32_MAX / 2)
            return InvalidPortalFile(ctx, f, path);
        coords.SetCount(3 * n);
        if (!ReadExact(f, coords.items, sizeof(float) * 3 * static_cast<size_t>(n)))
            return InvalidPortalFile(ctx, f, path);

        // Records a map compiler writes for sealed pockets (cluster -1) and
        // degenerate slivers are dropped; they take no portal number.
        if (record.firstCluster < 0 || record.firstCluster >= C || record.secondCluster < 0 ||
            record.secondCluster >= C || n < 3) {
            ++skipped;
            continue;
        }
        Winding winding;
        winding.ReserveExactly(n);
        winding.count = n;
        for (int32_t i = 0; i < n; ++i)
            winding.items[i] = MakeVec4(coords.items[3 * i], coords.items[3 * i + 1], coords.items[3 * i + 2], 1.0f);
        Plane plane;
        if (!PortalPlane(winding, plane)) {
            ++skipped;
            continue;
        }
        VisPortal portal;
        portal.fromCluster = record.firstCluster;
        portal.toCluster = record.secondCluster;
        portal.plane = plane;
        int32_t j = vis.portals.Append(portal);
        vis.windings.Append(std::move(winding));
        vis.clusters.items[portal.fromCluster].portals.Append(j);
    }
    fclose(f);
    if (skipped > 0)
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "LoadVisInput: skipped %d invalid portals.", skipped);
    return true;
}

// Portal N + j is portal j the other way round, with the same winding;
// both point at it once no more windings are added.
static void AddReversedPortals(VisCompiler& vis)
{
    const int32_t N = vis.portals.count;
    vis.portals.Grow(2 * N);
    for (int32_t j = 0; j < N; ++j) {
        VisPortal& forward = vis.portals.items[j];
        forward.winding = &vis.windings.items[j];
        VisPortal reverse;
        reverse.fromCluster = forward.toCluster;
        reverse.toCluster = forward.fromCluster;
        reverse.winding = forward.winding;
        reverse.plane = Negate(forward.plane);
        int32_t index = vis.portals.Append(reverse);
        vis.clusters.items[reverse.fromCluster].portals.Append(index);
    }
}

// Drops a partly read input; only forward portals exist at that point.
static void DiscardPortals(VisCompiler& vis)
{
    vis.windings.Release();
    vis.portals.Release();
    vis.clusters.Release();
}

bool LoadVisInput(Context& ctx, VisCompiler& vis, const char* bspPath)
{
    BSPHeader header;
    int32_t clusterCount = 0;
    int64_t fileSize = 0;
    if (!ReadBSPHeader(ctx, bspPath, header, clusterCount, fileSize))
        return false;
    vis.clusters.SetCount(vis.clusters.count + clusterCount);

    vis.fileName = DeriveOutputName(bspPath, ".prt");
    bool ok = ReadPortalRecords(ctx, vis, CStr(vis.fileName));
    // Every forward portal gets its reverse.
    ok = ok && CheckVisBudget(ctx, vis.clusters.count, 2 * static_cast<int64_t>(vis.portals.count), bspPath, header,
                              fileSize);
    if (ok)
        AddReversedPortals(vis);
    else
        DiscardPortals(vis);
    vis.fileName = MakeOwningCopy(bspPath);
    return ok;
}
