// The world compilation on the example maps and generated maps, and the
// portal file it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "common/context.h"
#include "common/portalfile.h"
#include "orvalt/driver/compileworld.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/portalfilewriter.h"
#include "orvalt/portals/visiblefaces.h"
#include "tests/portals_maps.h"
#include "tests/support/bspreader.h"
#include "tests/support/mapgen.h"

namespace {

// Parses and compiles a map through CompileWorld, keeping the log.
struct WorldRun {
    ParsedMap parsed;
    bool compiled = false;
    bool written = false;
    std::vector<std::string> log;

    void Compile()
    {
        LogCapture capture(parsed.ctx.log);
        WorldOutputs outputs;
        compiled = CompileWorld(parsed.ctx, parsed.tree, parsed.map, outputs);
        written = IsFinishedAtomicFile(outputs.portalFile) && CommitAtomicFile(outputs.portalFile);
        log = Lines(capture.text);
    }
    bool CompileExample(const std::string& name)
    {
        if (!parsed.ParseExample(name))
            return false;
        Compile();
        return true;
    }
    bool CompileText(const std::string& text)
    {
        if (!parsed.Parse(text))
            return false;
        Compile();
        return true;
    }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    bool PortalFileExists() const { return std::filesystem::exists(parsed.PortalFilePath()); }
    // The numbers of the "%4d <what>" lines, in order.
    std::vector<int> Counts(const std::string& what) const
    {
        std::vector<int> counts;
        for (const std::string& line : log)
            if (line.size() > 5 && line.compare(5, std::string::npos, what) == 0)
                counts.push_back(std::stoi(line.substr(0, 4)));
        return counts;
    }
};

Vec4 Minus(const Vec4& a, const Vec4& b) { return MakeVec4(a.x - b.x, a.y - b.y, a.z - b.z, 0); }
float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Area-weighted normal of a polygon in the point order the reader uses,
// (p_k - p0) x (p_(k-1) - p0): it points into the second cluster.
Vec4 ReaderNormal(const std::vector<Vec4>& p)
{
    Vec4 n = MakeVec4(0, 0, 0, 0);
    for (size_t k = 2; k < p.size(); ++k) {
        const Vec4 c = Cross(Minus(p[k], p[0]), Minus(p[k - 1], p[0]));
        n = MakeVec4(n.x + c.x, n.y + c.y, n.z + c.z, 0);
    }
    return n;
}

// A point strictly inside a leaf's convex cell: the mean of the corners of
// all the portals that bound it.
Vec4 CellCentre(const CPortalBuilder& builder, const _CBSPNode* leaf)
{
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int32_t index : leaf->portals) {
        for (const Vec4& p : builder.portalSet[index].winding) {
            sum[0] += p.x;
            sum[1] += p.y;
            sum[2] += p.z;
            ++n;
        }
    }
    if (n == 0)
        return MakeVec4(0, 0, 0, 1);
    return MakeVec4(static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n), 1);
}

bool IsOpaqueNode(const _CBSPNode* node) { return (static_cast<const _CBSPLeafNode*>(node)->flags & LEAF_OPAQUE) != 0; }

}  // namespace

TEST(World, ClosedRoomLogsBothPassesInOrder)
{
    WorldRun run;
    ASSERT_TRUE(run.CompileExample("closed_room.map"));
    ASSERT_TRUE(run.compiled);
    EXPECT_TRUE(run.written);
    const std::vector<std::string> expected = {
        "   6 brushes from map.",
        "  36 faces from map.",
        "  60 leafs on tree.",
        " 163 portals created.",
        "  18 leafs marked opaque.",
        "   1 reachable leafs.",
        "   6 faces visible.",  // the room's inner sides only
        "Rebuilding optimized tree...",
        "   6 faces on tree",
        "   7 leafs on tree.",  // the room and one leaf behind each face
        "  18 portals created.",
        "   6 leafs marked opaque.",
        "   1 reachable leafs.",
        "   6 faces visible.",
        "Saving Portals to " + run.parsed.PortalFilePath() + ".",
    };
    EXPECT_EQ(run.log, expected);
}

TEST(World, EachExampleTakesItsBranch)
{
    enum Outcome { CLOSED, LEAKS, NO_SURFACES };
    const struct {
        const char* map;
        Outcome outcome;
    } cases[] = {
        {"closed_room.map", CLOSED}, {"two_rooms.map", CLOSED},        {"pillar_room.map", CLOSED},
        {"open_room.map", LEAKS},    {"no_entities.map", NO_SURFACES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map);
        WorldRun run;
        ASSERT_TRUE(run.CompileExample(c.map));
        EXPECT_EQ(run.compiled, c.outcome != NO_SURFACES);
        EXPECT_EQ(run.written, c.outcome != NO_SURFACES);
        EXPECT_EQ(run.PortalFileExists(), c.outcome != NO_SURFACES);
        EXPECT_EQ(run.Logged("Rebuilding optimized tree..."), c.outcome == CLOSED);
        EXPECT_EQ(run.Logged("Map is not closed..."), c.outcome == LEAKS);
        EXPECT_EQ(run.Logged("Map has no reachable surfaces..."), c.outcome == NO_SURFACES);
        EXPECT_FALSE(run.Logged("Compilation failed..."));

        // Every per-pass line twice after a rebuild, once otherwise; the
        // face count of the rebuilt tree only in the second pass.
        const size_t passes = c.outcome == CLOSED ? 2 : 1;
        EXPECT_EQ(run.Counts("leafs on tree.").size(), passes);
        EXPECT_EQ(run.Counts("portals created.").size(), passes);
        EXPECT_EQ(run.Counts("leafs marked opaque.").size(), passes);
        EXPECT_EQ(run.Counts("reachable leafs.").size(), passes);
        EXPECT_EQ(run.Counts("faces visible.").size(), passes);
        EXPECT_EQ(run.Counts("faces on tree").size(), passes - 1);
        if (c.outcome == NO_SURFACES) {
            EXPECT_EQ(run.Counts("reachable leafs."), std::vector<int>{0});
            EXPECT_EQ(run.Counts("faces visible."), std::vector<int>{0});
            EXPECT_EQ(run.log.back(), "Map has no reachable surfaces...");
        } else {
            EXPECT_GT(run.Counts("reachable leafs.")[0], 0);
            EXPECT_EQ(run.log.back(), "Saving Portals to " + run.parsed.PortalFilePath() + ".");
        }
        if (c.outcome == CLOSED) {
            // The rebuilt tree holds exactly the faces found visible.
            EXPECT_EQ(run.Counts("faces on tree")[0], run.Counts("faces visible.")[0]);
        }
    }
}

TEST(World, WorldWithoutBrushesFailsBeforeAnythingIsWritten)
{
    WorldRun run;
    ASSERT_TRUE(run.CompileText("{\n\"classname\" \"worldspawn\"\n}\n{\n\"origin\" \"0 0 0\"\n}\n"));
    EXPECT_FALSE(run.compiled);
    EXPECT_FALSE(run.written);
    EXPECT_EQ(run.log, (std::vector<std::string>{"Worldspawn has no geometry", "Compilation failed..."}));
    EXPECT_FALSE(run.PortalFileExists());
}

TEST(World, PortalFilesOfTheExamplesAreWhole)
{
    for (const char* name : {"closed_room.map", "two_rooms.map", "pillar_room.map", "open_room.map"}) {
        SCOPED_TRACE(name);
        WorldRun run;
        ASSERT_TRUE(run.CompileExample(name));
        PortalFileData portalFile;
        std::string why;
        ASSERT_TRUE(ReadPortalFile(run.parsed.PortalFilePath(), portalFile, why)) << why;
        // The closed room is one leaf after the rebuild: every portal has an
        // opaque side and the file is the bare header.
        EXPECT_EQ(portalFile.records.empty(), std::string(name) == "closed_room.map");

        // Clusters are the numbers of the last flood.
        const int reached = run.Counts("reachable leafs.").back();
        for (const PortalFileData::Record& r : portalFile.records) {
            for (int32_t cluster : {r.first, r.second}) {
                EXPECT_GE(cluster, 0);
                EXPECT_LT(cluster, reached);
            }
            EXPECT_NE(r.first, r.second);
            EXPECT_GE(r.points.size(), 3u);
        }
    }
}

TEST(World, LeakingMapWritesThePortalsToTheOutside)
{
    WorldRun run;
    ASSERT_TRUE(run.CompileExample("open_room.map"));
    ASSERT_TRUE(run.compiled);
    // The outside leaf is the one number the flood handed out that no leaf
    // of the tree carries.
    const int reached = run.Counts("reachable leafs.")[0];
    std::set<int32_t> inTree;
    for (const _CBSPLeafNode* leaf : CollectLeafs(run.parsed.tree))
        inTree.insert(leaf->leafNumber);
    std::vector<int32_t> outside;
    for (int32_t n = 0; n < reached; ++n)
        if (!inTree.count(n))
            outside.push_back(n);
    ASSERT_EQ(outside.size(), 1u);

    PortalFileData portalFile;
    std::string why;
    ASSERT_TRUE(ReadPortalFile(run.parsed.PortalFilePath(), portalFile, why)) << why;
    const auto toOutside = std::count_if(portalFile.records.begin(), portalFile.records.end(), [&](const PortalFileData::Record& r) {
        return r.first == outside[0] || r.second == outside[0];
    });
    EXPECT_GT(toOutside, 0);
}

TEST(World, PortalRecordsOfAClosedMapFaceTheirSecondCluster)
{
    Context ctx;
    // The stages of the closed branch, run one by one so that the portal
    // set can be held against the file.
    MapGenOptions options;
    options.roomsX = 3;
    options.roomsY = 2;
    options.roomsZ = 2;
    options.pillars = true;
    options.originX = 1000.0f;
    ParsedMap parsed;
    ASSERT_TRUE(parsed.Parse(GenerateRoomGridMap(options)));
    CBSPBuilder builder;
    CPortalBuilder portals;
    const std::string path = parsed.PortalFilePath();
    {
        LogCapture quiet(ctx.log);
        ASSERT_TRUE(BuildTree(ctx, builder, parsed.tree));
        BuildPortals(ctx, portals, parsed.tree);
        MarkOpaqueLeafs(ctx, parsed.tree);
        FloodFromOrigins(ctx, portals);
        ASSERT_TRUE(MarkVisibleFaces(ctx, parsed.tree, true));
        ASSERT_TRUE(IsMapClosed(portals));
        RebuildOptimizedTree(ctx, builder);
        RebuildPortals(ctx, portals);
        MarkOpaqueLeafs(ctx, parsed.tree);
        FloodFromOrigins(ctx, portals);
        MarkVisibleFaces(ctx, parsed.tree, false);
        ComputeNodeBounds(parsed.tree, portals.portalSet);
        ASSERT_TRUE(WritePortalFile(ctx, path.c_str(), portals));
    }
    PortalFileData portalFile;
    std::string why;
    ASSERT_TRUE(ReadPortalFile(path, portalFile, why)) << why;

    // One record per live portal between two leafs that are not opaque, in
    // portal-set order, with the points as held.
    size_t next = 0;
    for (const Portal& portal : portals.portalSet) {
        if (portal.discarded || IsOpaqueNode(portal.nodes[0]) || IsOpaqueNode(portal.nodes[1]))
            continue;
        ASSERT_LT(next, portalFile.records.size());
        const PortalFileData::Record& r = portalFile.records[next++];
        EXPECT_EQ(r.first, static_cast<const _CBSPLeafNode*>(portal.nodes[0])->leafNumber);
        EXPECT_EQ(r.second, static_cast<const _CBSPLeafNode*>(portal.nodes[1])->leafNumber);
        ASSERT_EQ(r.points.size(), static_cast<size_t>(portal.winding.count));
        for (size_t k = 0; k < r.points.size(); ++k) {
            EXPECT_EQ(r.points[k].x, portal.winding[static_cast<int32_t>(k)].x);
            EXPECT_EQ(r.points[k].z, portal.winding[static_cast<int32_t>(k)].z);
        }

        const Vec4 n = ReaderNormal(r.points);
        const Vec4 intoSecond = Minus(CellCentre(portals, portal.nodes[1]), r.points[0]);
        const Vec4 intoFirst = Minus(CellCentre(portals, portal.nodes[0]), r.points[0]);
        EXPECT_GT(Dot3(n, intoSecond), 0.0f) << "record " << next - 1;
        EXPECT_LT(Dot3(n, intoFirst), 0.0f) << "record " << next - 1;
    }
    EXPECT_EQ(next, portalFile.records.size());
    EXPECT_GT(portalFile.records.size(), 20u);
}

TEST(PortalFile, WritesOnlyPortalsBetweenOpenLeafs)
{
    Context ctx;
    // Leafs a and b are open, c opaque; one portal between a and b (a
    // triangle), one between a and c, one discarded.
    _CBSPLeafNode a, b, c;
    a.leafNumber = 0;
    b.leafNumber = 1;
    a.flags = b.flags = LEAF_REACHED;
    c.flags = LEAF_OPAQUE;
    CPortalBuilder builder;
    builder.portalSet.SetCount(3);
    Portal* p = builder.portalSet.items;
    p[0].nodes[0] = &a;
    p[0].nodes[1] = &c;
    for (int k = 0; k < 4; ++k)
        AppendPoint(p[0].winding, MakeVec4(static_cast<float>(k), 0, 0, 1));
    p[1].discarded = true;
    p[2].nodes[0] = &b;
    p[2].nodes[1] = &a;
    AppendPoint(p[2].winding, MakeVec4(1, 2, 3, 1));
    AppendPoint(p[2].winding, MakeVec4(4, 5, 6, 1));
    AppendPoint(p[2].winding, MakeVec4(7, 8, 9, 1));

    TempDir dir;
    const std::string path = dir.File("hand.prt");
    LogCapture log(ctx.log);
    ASSERT_TRUE(WritePortalFile(ctx, path.c_str(), builder));
    EXPECT_EQ(log.text, "Saving Portals to " + path + ".\n");

    std::string bytes;
    ASSERT_TRUE(ReadFile(path, bytes));
    ASSERT_EQ(bytes.size(), 12u + 48u);
    const int32_t header[3] = {0x54525042, 0, 1};  // "BPRT", version, count
    EXPECT_EQ(std::memcmp(bytes.data(), header, 12), 0);
    const int32_t record[3] = {1, 0, 3};
    EXPECT_EQ(std::memcmp(bytes.data() + 12, record, 12), 0);
    const float points[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(bytes.data() + 24, points, 36), 0);

    // No portals at all: the header alone.
    CPortalBuilder empty;
    ASSERT_TRUE(WritePortalFile(ctx, path.c_str(), empty));
    ASSERT_TRUE(ReadFile(path, bytes));
    const int32_t emptyHeader[3] = {0x54525042, 0, 0};
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(bytes.data(), emptyHeader, 12), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

TEST(PortalFile, FailedWritesAreReportedAndKeepTheOldFile)
{
    Context ctx;
    CPortalBuilder builder;
    TempDir dir;
    LogCapture log(ctx.log);

    const std::string missing = dir.File("no/such/folder/x.prt");
    EXPECT_FALSE(WritePortalFile(ctx, missing.c_str(), builder));
    EXPECT_EQ(log.text, "Couldn't open " + missing + " for writing.\n");

    // A folder where the file should go: the rename fails, the temporary
    // file is removed and the folder stays.
    log.text.clear();
    const std::string folder = dir.File("taken.prt");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_FALSE(WritePortalFile(ctx, folder.c_str(), builder));
    EXPECT_EQ(log.text, "Saving Portals to " + folder + ".\nFile " + folder + " write error.\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

TEST(PortalFile, ReadOnlyFolderKeepsTheOldFile)
{
    Context ctx;
    if (geteuid() == 0)
        GTEST_SKIP() << "as root a read-only folder does not stop the write";
    CPortalBuilder builder;
    TempDir dir;
    LogCapture log(ctx.log);
    const std::string locked = dir.File("locked");
    ASSERT_TRUE(std::filesystem::create_directory(locked));
    const std::string old = locked + "/old.prt";
    ASSERT_TRUE(WriteFile(old, "earlier contents"));
    chmod(locked.c_str(), 0555);
    EXPECT_FALSE(WritePortalFile(ctx, old.c_str(), builder));
    chmod(locked.c_str(), 0755);
    std::string bytes;
    ASSERT_TRUE(ReadFile(old, bytes));
    EXPECT_EQ(bytes, "earlier contents");
}

TEST(World, LargeGeneratedMapCompiles)
{
    // Ten storeys of ten by ten rooms: 1,000 rooms that stay inside the
    // 8192-unit squares the portals start from.
    MapGenOptions options;
    options.roomsX = 10;
    options.roomsY = 10;
    options.roomsZ = 10;
    WorldRun run;
    ASSERT_TRUE(run.CompileText(GenerateRoomGridMap(options)));
    EXPECT_TRUE(run.compiled);
    EXPECT_TRUE(run.written);
    EXPECT_TRUE(run.Logged("Rebuilding optimized tree..."));
    // Every room holds a seed and every room is reached.
    EXPECT_GE(run.Counts("reachable leafs.").back(), 1000);
}
