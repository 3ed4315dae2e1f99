// The four phases on hand-made portal files, and the whole computation
// against a plain recursive version of the same algorithm written
// straight from its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/log.h"
#include "pelmist/basicflood.h"
#include "pelmist/clusterrow.h"
#include "pelmist/portalflow.h"
#include "pelmist/portalfront.h"
#include "pelmist/viscompiler.h"
#include "pelmist/visscratch.h"
#include "pelmist_fixtures.h"
#include "support/mapgen.h"
#include "support/firstchainvis.h"
#include "support/testutil.h"
#include "support/visreference.h"

namespace {

// A compiler loaded from a portal file and a BSP file of C leafs.
struct LoadedVis {
    Context ctx;
    TempDir dir;
    VisCompiler vis;

    VisScratch scratch;

    explicit LoadedVis(int32_t threads = THREAD_POOL_MAX_THREADS)
    {
        CreateThreadPool(ctx.log, vis.pool, FirstProcessors(threads));
    }
    ~LoadedVis() { FreeVisCompiler(vis); }

    bool Load(const std::vector<PrtRecord>& records, int32_t clusterCount)
    {
        if (!WriteFile(dir.File("m.bsp"), MakeBspFile(clusterCount)) ||
            !WriteFile(dir.File("m.prt"), MakePortalFile(records)))
            return false;
        return LoadVisInput(ctx, vis, dir.File("m.bsp").c_str());
    }
    int32_t P() const { return vis.portals.count; }
    int32_t N() const { return vis.portals.count / 2; }
    bool Front(int32_t p, int32_t k) const { return TestBit(vis.portals.items[p].frontSet, k); }
    bool Flood(int32_t p, int32_t k) const { return TestBit(vis.portals.items[p].floodSet, k); }
    bool Sees(int32_t p, int32_t k) const { return TestBit(vis.portals.items[p].visSet, k); }
    uint8_t RowByte(int32_t c, int32_t byte) const { return vis.clusters.items[c].row[byte]; }
    void RunFront()
    {
        ASSERT_TRUE(AllocateVisStorage(ctx, vis));
        for (int32_t i = 0; i < P(); ++i)
            ComputePortalFront(i, vis);
    }
    void RunFrontAndFlood()
    {
        RunFront();
        for (int32_t i = 0; i < P(); ++i)
            BasicFlood(i, vis, scratch.flood);
    }
};

// A rectangular portal at x = at between two clusters, reader normal +x
// (into `second`), spanning y in [y0, y1] and z in [0, 64].
PrtRecord XPortal(int32_t first, int32_t second, float at, float y0 = 0, float y1 = 64, int sides = 4)
{
    return AxisPolygon(first, second, 0, at, y0, 0, y1, 64, true, sides);
}

// Clusters 0..n-1 in a row along x, joined by full squares at x = 64 * (i + 1).
std::vector<PrtRecord> Corridor(int32_t n)
{
    std::vector<PrtRecord> r;
    for (int32_t i = 0; i + 1 < n; ++i)
        r.push_back(XPortal(i, i + 1, 64.0f * static_cast<float>(i + 1)));
    return r;
}

void ExpectSetEquals(const uint64_t* words, const ByteSet& expected, int32_t P, const char* what, int32_t portal)
{
    for (int32_t k = 0; k < P; ++k)
        ASSERT_EQ(TestBit(words, k), Bit(expected, k)) << what << " of portal " << portal << ", bit " << k;
}

}  // namespace

TEST(PelmistPhases, FrontSetLeavesOutOwnPlaneAndCountsFromTheEpsilon)
{
    // Portal 0 at x = 0 facing +x; 1 coplanar beside it, facing the other
    // way; 2..4 at x = 0.001, 0.000999 and crossing the plane. Their
    // cluster numbers do not matter to this phase.
    std::vector<PrtRecord> records = {
        XPortal(0, 1, 0.0f),
        AxisPolygon(2, 3, 0, 0.0f, 100, 0, 164, 64, false),
        XPortal(4, 5, 0.001f),
        XPortal(6, 7, 0.000999f),
        AxisPolygon(8, 9, 1, 32.0f, 0, -32, 64, 32),  // y = 32, z in [0, 64], x in [-32, 32]
    };
    LoadedVis lv;
    ASSERT_TRUE(lv.Load(records, 10));
    ASSERT_EQ(lv.N(), 5);
    // The reader's rsqrt-based normal is only nearly unit; the threshold is
    // tested on an exact plane.
    lv.vis.portals.items[0].plane = MakeVec4(1, 0, 0, 0);
    lv.vis.portals.items[5].plane = MakeVec4(-1, -0.0f, -0.0f, -0.0f);
    lv.RunFront();

    const int32_t N = lv.N();
    for (int32_t p = 0; p < lv.P(); ++p) {
        EXPECT_FALSE(lv.Front(p, p)) << p;
        EXPECT_FALSE(lv.Front(p, ReversePortalIndex(lv.vis, p))) << p;
    }
    EXPECT_FALSE(lv.Front(0, 1));
    EXPECT_FALSE(lv.Front(0, N + 1));
    EXPECT_TRUE(lv.Front(0, 2));
    EXPECT_TRUE(lv.Front(0, N + 2));
    EXPECT_FALSE(lv.Front(0, 3));
    EXPECT_TRUE(lv.Front(0, 4));
    // Seen from the reverse, 0.001 in front of portal 0 is behind it, the
    // crossing portal in front of both.
    EXPECT_FALSE(lv.Front(N, 2));
    EXPECT_TRUE(lv.Front(N, 4));

    EXPECT_EQ(ClassifyWinding(*lv.vis.portals.items[4].winding, MakeVec4(1, 0, 0, 0)), SIDE_CROSS);
}

TEST(PelmistPhases, FloodTakesWhatLiesAheadAndStopsAtDeadEnds)
{
    // 0 -> 1 -> 2 along x; from cluster 2 one portal leads on to 3 (further
    // along x) and one to 4 (back at x = 16, behind portals 0 and 1).
    std::vector<PrtRecord> records = {
        XPortal(0, 1, 64.0f),
        XPortal(1, 2, 128.0f),
        AxisPolygon(2, 3, 0, 192.0f, 200, 0, 264, 64, true),
        AxisPolygon(2, 4, 0, 16.0f, 300, 0, 364, 64, false),
    };
    LoadedVis lv;
    ASSERT_TRUE(lv.Load(records, 5));
    lv.RunFrontAndFlood();
    const int32_t N = lv.N();

    // Cluster 3 has no portal but portal 2's reverse: the flood holds only
    // portal 2 itself.
    for (int32_t k = 0; k < lv.P(); ++k)
        EXPECT_EQ(lv.Flood(2, k), k == 2) << k;
    // Portal 2 (y in [200, 264]) lies ahead of portals 0 and 1 but beyond
    // every line through both (y in [-64, 128] at x = 192): a separating
    // plane of the two has it wholly behind.
    for (int32_t k = 0; k < lv.P(); ++k)
        EXPECT_EQ(lv.Flood(0, k), k == 0 || k == 1) << k;
    EXPECT_FALSE(lv.Flood(0, N + 0));
    EXPECT_TRUE(lv.Flood(1, 2));
    EXPECT_FALSE(lv.Flood(1, 3));
}

TEST(PelmistPhases, ChainMustHaveCandidateInFrontOfEveryPortal)
{
    // 0 -> 1 at x = 64 (+x), 1 -> 2 at y = 64 (+y), 2 -> 3 at x = 32 facing
    // -x: in front of the y portal (all its points have y > 64) but behind
    // portal 0 (x = 32 < 64).
    std::vector<PrtRecord> records = {
        XPortal(0, 1, 64.0f, 0, 64),
        AxisPolygon(1, 2, 1, 64.0f, 0, 64, 64, 128, true),   // y = 64, z in [0,64], x in [64,128]
        AxisPolygon(2, 3, 0, 32.0f, 80, 0, 120, 64, false),  // x = 32, y in [80,120], normal -x
    };
    LoadedVis lv;
    ASSERT_TRUE(lv.Load(records, 4));
    lv.RunFrontAndFlood();
    EXPECT_TRUE(lv.Front(1, 2));
    EXPECT_FALSE(lv.Front(0, 2));
    EXPECT_TRUE(lv.Flood(1, 2));
    EXPECT_TRUE(lv.Flood(0, 1));
    EXPECT_FALSE(lv.Flood(0, 2));
}

TEST(PelmistPhases, CorridorOfThreeClustersGivesRowsOfSeven)
{
    LoadedVis lv;
    ASSERT_TRUE(lv.Load(Corridor(3), 3));
    ASSERT_TRUE(DoVis(lv.ctx, lv.vis));
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(lv.vis.clusters.items[c].rowLength, 1);
        EXPECT_EQ(lv.RowByte(c, 0), 7) << c;
    }
    // A portal and its reverse always see each other.
    EXPECT_TRUE(lv.Sees(0, lv.N()));
    EXPECT_TRUE(lv.Sees(lv.N(), 0));
}

TEST(PelmistPhases, TwelveClustersUseTwoRowBytesAndUnusedOnesSeeOnlyThemselves)
{
    // 8 -> 9 -> 10; the other clusters are named by no portal.
    std::vector<PrtRecord> records = {XPortal(8, 9, 64.0f), XPortal(9, 10, 128.0f)};
    LoadedVis lv;
    ASSERT_TRUE(lv.Load(records, 12));
    ASSERT_TRUE(DoVis(lv.ctx, lv.vis));
    for (int32_t c = 0; c < 12; ++c)
        ASSERT_EQ(lv.vis.clusters.items[c].rowLength, 2);
    // Clusters 8, 9 and 10 are bits 0, 1 and 2 of the second byte.
    for (int32_t c : {8, 9, 10}) {
        EXPECT_EQ(lv.RowByte(c, 0), 0) << c;
        EXPECT_EQ(lv.RowByte(c, 1), 0x7) << c;
    }
    EXPECT_EQ((lv.RowByte(9, 1) >> 1) & 1, 1);
    for (int32_t c : {0, 3, 7, 11}) {
        uint8_t expected[2] = {0, 0};
        expected[c / 8] = static_cast<uint8_t>(1 << (c % 8));
        EXPECT_EQ(lv.RowByte(c, 0), expected[0]) << c;
        EXPECT_EQ(lv.RowByte(c, 1), expected[1]) << c;
    }
}

TEST(PelmistPhases, NoPortalsLeaveEveryRowWithItsOwnBit)
{
    LoadedVis lv;
    ASSERT_TRUE(lv.Load({}, 9));
    ASSERT_TRUE(DoVis(lv.ctx, lv.vis));
    for (int32_t c = 0; c < 9; ++c)
        for (int32_t b = 0; b < 2; ++b)
            EXPECT_EQ(lv.RowByte(c, b), b == c / 8 ? 1 << (c % 8) : 0);
}

TEST(PelmistPhases, TargetBeyondTheAntiPenumbraIsLeftOutWhateverItsNumberOfPoints)
{
    // 0 -> 1 -> 2 -> 3 along x through narrow openings at y in [0, 16];
    // the last portal sits at y in [100, 116], out of every line through
    // the first two. The flood leaves it out already, by its points
    // rather than by a clip, so a winding of more than 21 points, which
    // is never clipped, is left out too.
    for (int sides : {4, 24}) {
        std::vector<PrtRecord> records = {XPortal(0, 1, 0.0f, 0, 16), XPortal(1, 2, 64.0f, 0, 16),
                                          XPortal(2, 3, 128.0f, 100, 116, sides)};
        LoadedVis lv;
        ASSERT_TRUE(lv.Load(records, 4));
        ASSERT_TRUE(DoVis(lv.ctx, lv.vis));
        const int32_t N = lv.N();
        EXPECT_FALSE(lv.Flood(0, 2)) << sides;
        EXPECT_FALSE(lv.Flood(N + 2, N + 0)) << sides;
        EXPECT_FALSE(lv.Sees(0, N + 2)) << sides;
        EXPECT_FALSE(lv.Sees(N + 2, 0)) << sides;
        EXPECT_EQ(lv.RowByte(0, 0), 0x7) << sides;
        EXPECT_EQ(lv.RowByte(3, 0), 0xE) << sides;
    }
}

TEST(PelmistPhases, SeparatorCutOnRawPointsEqualsTheWindingClip)
{
    // Random convex polygons in random planes: the search's cut into fixed
    // buffers with its cached planes must give the winding cut as defined
    // bit for bit.
    FixtureRandom rnd(7);
    auto polygon = [&](float cx, int n, float radius, float shift = 0.0f) {
        Winding w;
        const float dy = static_cast<float>(rnd.Unit() * 2 - 1) * shift;
        const float dz = static_cast<float>(rnd.Unit() * 2 - 1) * shift;
        for (int i = 0; i < n; ++i) {
            double t = 6.283185307179586 * (i + rnd.Unit() * 0.5) / n;
            float y = static_cast<float>(std::cos(t)) * radius + static_cast<float>(rnd.Unit() * 4) + dy;
            float z = static_cast<float>(std::sin(t)) * radius + static_cast<float>(rnd.Unit() * 4) + dz;
            AppendPoint(w, MakeVec4(cx + y * 0.125f, y, z, 1.0f));
        }
        return w;
    };
    int cut = 0, emptied = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Winding source = polygon(0.0f, 3 + static_cast<int>(rnd.Next() % 6), 20.0f + static_cast<float>(rnd.Unit() * 20));
        Winding pass = polygon(64.0f, 3 + static_cast<int>(rnd.Next() % 6), 10.0f + static_cast<float>(rnd.Unit() * 20));
        Winding previous = polygon(160.0f, 3 + static_cast<int>(rnd.Next() % 20), 10.0f + static_cast<float>(rnd.Unit() * 60),
                                   120.0f);
        const bool reversed = trial % 2 == 1;
        Winding expected;
        PlainClipToSeparators(previous, source, pass, reversed, expected);
        Plane planes[32];
        int32_t count = SeparatingPlanes(source, pass, reversed, planes);
        ClipBuffers entry;
        const Vec4* points = nullptr;
        int32_t n = ClipPointsByPlanes(previous.items, previous.count, planes, count, entry, &points);
        ASSERT_EQ(n, expected.count) << trial;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(std::memcmp(&points[i], &expected.items[i], sizeof(Vec4)), 0) << trial << " point " << i;
        cut += n != previous.count;
        emptied += n == 0;
    }
    // The cases must include real cuts and emptied windings.
    EXPECT_GT(cut, 20);
    EXPECT_GT(emptied, 5);
}

namespace {
// Runs every phase on a loaded compiler and compares each set and row with
// the plain version; returns the reference for further checks.
Reference ExpectEqualsReference(LoadedVis& lv)
{
    Reference ref = ComputeReference(lv.vis);
    const int32_t P = lv.P();
    EXPECT_TRUE(AllocateVisStorage(lv.ctx, lv.vis));
    for (int32_t i = 0; i < P; ++i)
        ComputePortalFront(i, lv.vis);
    for (int32_t p = 0; p < P; ++p)
        ExpectSetEquals(lv.vis.portals.items[p].frontSet, ref.front[p], P, "frontSet", p);

    EXPECT_TRUE(DoVis(lv.ctx, lv.vis));
    for (int32_t p = 0; p < P; ++p) {
        ExpectSetEquals(lv.vis.portals.items[p].floodSet, ref.flood[p], P, "floodSet", p);
        ExpectSetEquals(lv.vis.portals.items[p].visSet, ref.vis[p], P, "visSet", p);
        for (int32_t k = 0; k < P; ++k)
            EXPECT_EQ(lv.Sees(p, k), lv.Sees(k, p)) << p << " " << k;
    }
    for (int32_t c = 0; c < lv.vis.clusters.count; ++c)
        EXPECT_EQ(std::memcmp(lv.vis.clusters.items[c].row, ref.rows[c].data(), ref.rows[c].size()), 0) << c;
    return ref;
}
}  // namespace

TEST(PelmistPhases, EqualsThePlainRecursiveAlgorithmOnCellGrids)
{
    std::vector<CellGridOptions> cases;
    for (uint64_t seed : {1u, 2u, 3u}) {
        CellGridOptions o;
        o.nx = 7, o.ny = 6, o.nz = 3, o.seed = seed, o.unusedClusters = 2;
        cases.push_back(o);
    }
    {
        CellGridOptions o;  // an open floor: long lines of sight, many searches
        o.nx = 12, o.ny = 10, o.nz = 1, o.openChance = 0.9, o.doorwayChance = 0.7, o.roundChance = 0.3, o.seed = 11;
        cases.push_back(o);
    }
    for (const CellGridOptions& o : cases) {
        int32_t C = 0;
        std::vector<PrtRecord> records = GenerateCellGrid(o, C);
        LoadedVis lv;
        ASSERT_TRUE(lv.Load(records, C));
        Reference ref = ExpectEqualsReference(lv);
        // Unused clusters see only themselves.
        for (int32_t c = C - o.unusedClusters; c < C; ++c)
            for (int32_t d = 0; d < C; ++d)
                EXPECT_EQ(Bit(ref.rows[c], d), c == d);
        // The search must have had something to decide: pairs it found
        // and pairs it did not.
        EXPECT_GT(ref.searchedVisible, lv.P());
        EXPECT_GT(ref.searchedHidden, lv.P() / 2);
    }
}

// Windings of more points than the front phase classifies in one word
// take its other path; the sets must not tell.
TEST(PelmistPhases, WindingsOfManyPointsEqualThePlainAlgorithm)
{
    std::vector<PrtRecord> records;
    const int sides[] = {4, 70, 8, 100, 3, 65, 64};
    for (int32_t i = 0; i < 7; ++i)
        records.push_back(XPortal(i, i + 1, 64.0f * static_cast<float>(i + 1), 0, 64, sides[i]));
    records.push_back(AxisPolygon(3, 8, 1, 32.0f, 100, 0, 300, 64, true, 90));  // across the corridor's planes
    LoadedVis lv;
    ASSERT_TRUE(lv.Load(records, 9));
    ExpectEqualsReference(lv);
}

TEST(PelmistPhases, EqualsThePlainRecursiveAlgorithmOnCompiledMaps)
{
    // orvalt's portals: slanted pillars, split portals, storeys.
    std::vector<MapGenOptions> maps(2);
    maps[0].roomsX = 4, maps[0].roomsY = 3, maps[0].pillars = true;
    maps[1].roomsX = 3, maps[1].roomsY = 3, maps[1].roomsZ = 2;
    for (const MapGenOptions& options : maps) {
        LoadedVis lv;
        ASSERT_TRUE(WriteFile(lv.dir.File("m.map"), GenerateRoomGridMap(options)));
        RunResult compiled = RunProgram(ORVALT_EXE, {"m.map"}, lv.dir.path);
        ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
        ASSERT_TRUE(LoadVisInput(lv.ctx, lv.vis, lv.dir.File("m.bsp").c_str()));
        ASSERT_GT(lv.N(), 100);
        Reference ref = ExpectEqualsReference(lv);
        EXPECT_GT(ref.searchedVisible + ref.searchedHidden, lv.P());
    }
}

TEST(PelmistPhases, EveryThreadCountGivesTheSameSets)
{
    CellGridOptions o;
    o.nx = 9, o.ny = 8, o.nz = 2, o.openChance = 0.75, o.seed = 5;
    int32_t C = 0;
    std::vector<PrtRecord> records = GenerateCellGrid(o, C);

    LoadedVis one(1);
    ASSERT_TRUE(one.Load(records, C));
    EXPECT_EQ(one.vis.pool.workerCount, 0);
    ASSERT_TRUE(DoVis(one.ctx, one.vis));
    for (int32_t threads : {2, 3, 5, 8}) {
        LoadedVis many(threads);
        EXPECT_EQ(many.vis.pool.workerCount, threads - 1);
        ASSERT_TRUE(many.Load(records, C));
        ASSERT_TRUE(DoVis(many.ctx, many.vis));
        ASSERT_EQ(one.P(), many.P());
        const size_t bytes = static_cast<size_t>(one.vis.setWords) * 8;
        for (int32_t p = 0; p < many.P(); ++p) {
            ASSERT_EQ(std::memcmp(one.vis.portals.items[p].floodSet, many.vis.portals.items[p].floodSet, bytes), 0)
                << threads << " threads, portal " << p;
            ASSERT_EQ(std::memcmp(one.vis.portals.items[p].visSet, many.vis.portals.items[p].visSet, bytes), 0)
                << threads << " threads, portal " << p;
        }
        for (int32_t c = 0; c < C; ++c)
            ASSERT_EQ(std::memcmp(one.vis.clusters.items[c].row, many.vis.clusters.items[c].row,
                                  static_cast<size_t>(one.vis.clusters.items[c].rowLength)),
                      0)
                << threads << " threads, cluster " << c;
    }
}

// Far-out points make separating planes whose squared length overflows;
// such a plane must be left out alike in pelmist and the plain version,
// and on every thread count, rather than fall however NaN compares.
TEST(PelmistPhases, SeparatorsThatOverflowAreLeftOutAlike)
{
    for (float far : {4e17f, 1e20f, -1e24f, 3e38f}) {
        SCOPED_TRACE(far);
        // A corridor whose portals 1 and 3 reach out in their own planes
        // in a spike between the corners at y = 64.
        std::vector<PrtRecord> records = Corridor(6);
        for (size_t r : {size_t{1}, size_t{3}}) {
            const float at = records[r].points[1][0];
            records[r].points.insert(records[r].points.begin() + 2, PrtPoint{at, far, 32.0f});
        }
        LoadedVis one(1);
        ASSERT_TRUE(one.Load(records, 6));
        ASSERT_EQ(one.N(), 5);
        const Winding& source = *one.vis.portals.items[1].winding;
        for (int32_t pass : {0, 2, 4})
            for (bool reversed : {false, true}) {
                Plane planes[8];
                const int32_t made =
                    SeparatingPlanes(source, *one.vis.portals.items[pass].winding, reversed, planes);
                for (int32_t i = 0; i < made; ++i)
                    EXPECT_TRUE(IsFiniteVec(planes[i])) << pass << " " << reversed << " " << i;
            }
        const Reference ref = ExpectEqualsReference(one);
        EXPECT_GT(ref.searchedVisible + ref.searchedHidden, 0);
        LoadedVis many(THREAD_POOL_MAX_THREADS);
        ASSERT_TRUE(many.Load(records, 6));
        ASSERT_TRUE(DoVis(many.ctx, many.vis));
        for (int32_t c = 0; c < 6; ++c)
            EXPECT_EQ(std::memcmp(many.vis.clusters.items[c].row, ref.rows[c].data(), ref.rows[c].size()), 0) << c;
    }
}

namespace {

// The rows of a whole run on `records`, one byte set per cluster.
std::vector<ByteSet> RowsOf(const std::vector<PrtRecord>& records, int32_t clusters, bool floodOnly = false)
{
    LoadedVis lv;
    std::vector<ByteSet> rows;
    if (!lv.Load(records, clusters))
        return rows;
    lv.vis.fast = floodOnly;
    if (!DoVis(lv.ctx, lv.vis))
        return rows;
    for (int32_t c = 0; c < clusters; ++c) {
        const VisCluster& cluster = lv.vis.clusters.items[c];
        rows.emplace_back(cluster.row, cluster.row + cluster.rowLength);
    }
    return rows;
}

std::vector<ByteSet> FirstChainRowsOf(const std::vector<PrtRecord>& records, int32_t clusters)
{
    LoadedVis lv;
    if (!lv.Load(records, clusters))
        return {};
    return ComputeFirstChainVis(lv.vis).rows;
}

// Rows written as the clusters each sees, e.g. {{0, 1}, {0, 1}}.
std::vector<std::vector<int32_t>> Seen(const std::vector<ByteSet>& rows)
{
    std::vector<std::vector<int32_t>> seen(rows.size());
    for (size_t c = 0; c < rows.size(); ++c)
        for (int32_t d = 0; d < static_cast<int32_t>(rows.size()); ++d)
            if (Bit(rows[c], d))
                seen[c].push_back(d);
    return seen;
}

}  // namespace

// A line runs along y = 16 from cluster 0 through portals 0, 2, 4 and 5
// into cluster 5. Cluster 1 lists the detour through cluster 2 first, so
// a flood that takes each portal through the first chain to reach it
// takes portal 4 behind portal 1 and leaves out portal 5, which lies
// behind portal 1, for good. Whatever the record order, the line counts.
TEST(PelmistPhases, DetourReachingAPortalFirstLosesNothingBeyondIt)
{
    const std::vector<PrtRecord> detour = {
        XPortal(0, 1, 0.0f, 0, 64),                            // 0: the source
        AxisPolygon(1, 2, 1, 64.0f, 0, 0, 64, 64, true),       // 1: y = 64, x in [0, 64], up into the detour
        XPortal(1, 3, 64.0f, 0, 64),                           // 2: straight on
        XPortal(2, 3, 64.0f, 64, 128),                         // 3: back from the detour
        XPortal(3, 4, 128.0f, 0, 128),                         // 4: reached both ways
        XPortal(4, 5, 192.0f, 0, 32),                          // 5: beyond, behind portal 1
    };
    EXPECT_FALSE(Bit(FirstChainRowsOf(detour, 6)[0], 5));
    const std::vector<PrtRecord> straightFirst = {detour[0], detour[2], detour[1], detour[3], detour[4], detour[5]};
    for (const std::vector<PrtRecord>* records : {&detour, &straightFirst}) {
        LoadedVis lv;
        ASSERT_TRUE(lv.Load(*records, 6));
        ASSERT_TRUE(DoVis(lv.ctx, lv.vis));
        EXPECT_TRUE(lv.Flood(0, 5));
        EXPECT_EQ(lv.RowByte(0, 0), 0x3F);
        EXPECT_EQ(lv.RowByte(5, 0), 0x3F);
    }
}

// Two ways from cluster 1 into cluster 3: through cluster 2 (portals 1
// and 3), where the lines through them pass portal 4 too high, and
// straight through portal 2, along y = 10 or so. A search that enters
// each cluster once, by the first way, finds cluster 3 taken when it
// comes by the second and loses the line to cluster 5. Whichever way
// cluster 1 lists first, the line counts.
TEST(PelmistPhases, SecondWayIntoAClusterIsTriedWhenTheFirstCutsTheTargetAway)
{
    const PrtRecord source = XPortal(0, 1, 0.0f, 0, 64);
    const PrtRecord narrow = XPortal(1, 2, 64.0f, 56, 64);
    const PrtRecord straight = XPortal(1, 3, 64.0f, 0, 56);
    const PrtRecord down = AxisPolygon(2, 3, 1, 56.0f, 0, 64, 64, 128, false);  // y = 56, x in [64, 128]
    const PrtRecord low = XPortal(3, 4, 128.0f, 0, 20);
    const PrtRecord target = XPortal(4, 5, 192.0f, 20, 60);
    const std::vector<PrtRecord> detourFirst = {source, narrow, straight, down, low, target};
    {
        // Both flood sets of that pair hold the other: only the search
        // loses it.
        LoadedVis lv;
        ASSERT_TRUE(lv.Load(detourFirst, 6));
        const Reference before = ComputeFirstChainVis(lv.vis);
        EXPECT_TRUE(Bit(before.flood[0], 5));
        EXPECT_TRUE(Bit(before.flood[6 + 5], 6 + 0));
        EXPECT_FALSE(Bit(before.rows[0], 5));
    }
    for (const std::vector<PrtRecord>& records :
         {detourFirst, std::vector<PrtRecord>{source, straight, narrow, down, low, target}}) {
        const std::vector<ByteSet> rows = RowsOf(records, 6);
        ASSERT_EQ(rows.size(), 6u);
        EXPECT_TRUE(Bit(rows[0], 5));
        EXPECT_TRUE(Bit(rows[5], 0));
    }
}

// A pass corner a hair off the line of a source edge, in the pass
// portal's own plane: the plane through them holds the whole pass portal,
// and its orientation comes from rounding. It must not count as a
// separator when the source lies in front of it, in either orientation.
TEST(PelmistPhases, PlaneHoldingThePassPortalIsNoSeparator)
{
    auto square = [](std::initializer_list<std::array<float, 3>> corners) {
        Winding w;
        for (const auto& c : corners)
            AppendPoint(w, MakeVec4(c[0], c[1], c[2], 1.0f));
        return w;
    };
    // The source stands at x = 0 on its edge along y at z = 0; the pass
    // lies flat at z = 0, its first corner 0.0007 off that edge's line.
    const Winding source = square({{0, 0, 0}, {0, 64, 0}, {0, 64, 64}, {0, 0, 64}});
    const Winding reversedSource = square({{0, 0, 64}, {0, 64, 64}, {0, 64, 0}, {0, 0, 0}});
    const Winding flat = square({{0.0007f, 100, 0}, {64, 100, 0}, {64, 164, 0}, {0.0007f, 164, 0}});
    const Winding slanted = square({{0.0007f, 100, 0}, {64, 100, 0.01f}, {64, 164, 0.01f}, {0.0007f, 164, 0}});
    struct Case {
        const Winding* from;
        const Winding* to;
    };
    for (const Case& c : {Case{&source, &flat}, Case{&reversedSource, &flat}, Case{&source, &slanted},
                          Case{&reversedSource, &slanted}, Case{&flat, &source}, Case{&flat, &reversedSource}}) {
        Plane planes[8];
        const int32_t made = SeparatingPlanes(c.from->items, c.from->count, c.to->items, c.to->count, false, planes);
        for (int32_t i = 0; i < made; ++i) {
            float nearest = 1e30f, fromFarthest = -1e30f;
            for (const Vec4& p : *c.to) {
                nearest = std::min(nearest, Dot4(p, planes[i]));
            }
            for (const Vec4& p : *c.from)
                fromFarthest = std::max(fromFarthest, Dot4(p, planes[i]));
            EXPECT_GE(nearest, -ON_EPSILON) << i;
            EXPECT_LE(fromFarthest, ON_EPSILON) << i;
        }
    }
    // The whole search on such shapes: a source at x = 0, a hole in the
    // floor of cluster 1 beside it whose near corners lie 0.0007 on the
    // far side of the source's bottom edge, and a portal below the hole.
    // The plane of the floor, oriented by those corners, has the source
    // in front; taken as a separator it cuts away everything below.
    int32_t missedBefore = 0;
    for (bool flipped : {false, true}) {
        std::vector<PrtRecord> records = {XPortal(0, 1, 0.0f, 0, 64),
                                          AxisPolygon(1, 2, 2, 0.0f, -0.0007f, 100, 64, 164, false),
                                          AxisPolygon(2, 3, 2, -64.0f, 0, 100, 64, 164, false)};
        if (flipped)
            std::reverse(records[0].points.begin(), records[0].points.end()), std::swap(records[0].first, records[0].second);
        const std::vector<ByteSet> rows = RowsOf(records, 4);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_TRUE(Bit(rows[0], 3)) << flipped;
        EXPECT_TRUE(Bit(rows[3], 0)) << flipped;
        missedBefore += !Bit(FirstChainRowsOf(records, 4)[0], 3);
    }
    EXPECT_GT(missedBefore, 0);
}

// Rooms around corners, where what a straight line joins is known:
// cluster 0 opens low into 1, 1 far right into 2, 2 far left into 3. No
// line passes all three doorways, every other pair of clusters is joined.
// The flood sets alone join 0 and 3 as well.
TEST(PelmistPhases, RoomsAroundCornersSeeExactlyWhatAStraightLineJoins)
{
    const std::vector<PrtRecord> records = {
        XPortal(0, 1, 128.0f, 8, 40),
        AxisPolygon(1, 2, 1, 128.0f, 0, 216, 64, 248, true),
        AxisPolygon(2, 3, 1, 256.0f, 0, 136, 64, 168, true),
    };
    const std::vector<std::vector<int32_t>> expected = {{0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(Seen(RowsOf(records, 4)), expected);
    // The flood sets alone hold at least as much.
    const std::vector<std::vector<int32_t>> flooded = Seen(RowsOf(records, 4, true));
    ASSERT_EQ(flooded.size(), expected.size());
    for (size_t c = 0; c < expected.size(); ++c)
        for (int32_t d : expected[c])
            EXPECT_NE(std::find(flooded[c].begin(), flooded[c].end(), d), flooded[c].end()) << c << " " << d;
}

// The records of a few hundred portals in other orders, on several
// thread counts: the same rows.
TEST(PelmistPhases, PermutedRecordsGiveTheSameRows)
{
    CellGridOptions o;
    o.nx = 9, o.ny = 7, o.nz = 3, o.openChance = 0.8, o.seed = 21;
    int32_t C = 0;
    const std::vector<PrtRecord> records = GenerateCellGrid(o, C);
    ASSERT_GT(records.size(), 200u);
    const std::vector<ByteSet> rows = RowsOf(records, C);
    ASSERT_EQ(rows.size(), static_cast<size_t>(C));
    FixtureRandom rnd(4);
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<PrtRecord> permuted = records;
        if (trial == 0)
            std::reverse(permuted.begin(), permuted.end());
        for (size_t i = permuted.size(); trial > 0 && i > 1; --i)
            std::swap(permuted[i - 1], permuted[rnd.Next() % i]);
        EXPECT_EQ(RowsOf(permuted, C), rows) << trial;
    }
}

namespace {

// Clear lines of sight in a cell grid, found by sampling: a segment
// between random points of two cells is clear when every cell face it
// crosses holds a portal and it crosses inside that portal's polygon.
// Returns the cluster pairs joined by at least one clear segment. With
// `between`, the segments run between the cells of those pairs in turn
// rather than between any two cells.
std::vector<std::pair<int32_t, int32_t>> ClearLines(const CellGridOptions& o, const std::vector<PrtRecord>& records,
                                                    int32_t segments,
                                                    const std::vector<std::pair<int32_t, int32_t>>* between = nullptr)
{
    auto id = [&](const int* c) { return c[0] + o.nx * (c[1] + o.ny * c[2]); };
    // Each portal by the lower of its cells and its axis.
    std::vector<const PrtRecord*> face(static_cast<size_t>(o.nx * o.ny * o.nz) * 3, nullptr);
    for (const PrtRecord& r : records) {
        int axis = 0;
        for (int a = 0; a < 3; ++a)
            if (r.points[0][a] == r.points[1][a] && r.points[0][a] == r.points[2][a])
                axis = a;
        face[static_cast<size_t>(std::min(r.first, r.second)) * 3 + axis] = &r;
    }
    auto inside = [](const PrtRecord& r, int axis, const double* x) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        int sides = 0;
        const size_t n = r.points.size();
        for (size_t i = 0; i < n; ++i) {
            const PrtPoint& a = r.points[i];
            const PrtPoint& b = r.points[(i + 1) % n];
            const double cross = (b[u] - a[u]) * (x[v] - a[v]) - (b[v] - a[v]) * (x[u] - a[u]);
            // Only clearly inside counts, a unit from every edge.
            const double length = std::hypot(b[u] - a[u], b[v] - a[v]);
            sides |= cross > length ? 1 : cross < -length ? 2 : 4;
        }
        return sides == 1 || sides == 2;
    };
    FixtureRandom rnd(31);
    const int size[3] = {o.nx, o.ny, o.nz};
    std::vector<std::pair<int32_t, int32_t>> joined;
    for (int32_t s = 0; s < segments; ++s) {
        int from[3], to[3];
        double p[3], q[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = static_cast<int>(rnd.Next() % static_cast<uint32_t>(size[a]));
            to[a] = static_cast<int>(rnd.Next() % static_cast<uint32_t>(size[a]));
        }
        if (between && !between->empty()) {
            const auto& [c, d] = (*between)[static_cast<size_t>(s) % between->size()];
            from[0] = c % o.nx, from[1] = (c / o.nx) % o.ny, from[2] = c / (o.nx * o.ny);
            to[0] = d % o.nx, to[1] = (d / o.nx) % o.ny, to[2] = d / (o.nx * o.ny);
        }
        for (int a = 0; a < 3; ++a) {
            p[a] = (from[a] + 0.02 + 0.96 * rnd.Unit()) * o.cell;
            q[a] = (to[a] + 0.02 + 0.96 * rnd.Unit()) * o.cell;
        }
        std::vector<std::pair<double, int>> crossings;
        for (int a = 0; a < 3; ++a)
            for (int k = std::min(from[a], to[a]) + 1; k <= std::max(from[a], to[a]); ++k)
                crossings.emplace_back((k * o.cell - p[a]) / (q[a] - p[a]), a);
        std::sort(crossings.begin(), crossings.end());
        int cell[3] = {from[0], from[1], from[2]};
        bool clear = true;
        for (const auto& [t, a] : crossings) {
            double x[3];
            for (int i = 0; i < 3; ++i)
                x[i] = p[i] + t * (q[i] - p[i]);
            int next[3] = {cell[0], cell[1], cell[2]};
            next[a] += q[a] > p[a] ? 1 : -1;
            const PrtRecord* r = face[static_cast<size_t>(std::min(id(cell), id(next))) * 3 + a];
            if (!r || !inside(*r, a, x)) {
                clear = false;
                break;
            }
            std::copy(next, next + 3, cell);
        }
        if (clear)
            joined.emplace_back(id(from), id(to));
    }
    return joined;
}

}  // namespace

// Cell grids, where clear lines can be found by sampling: the rows mark
// every cluster pair a sampled clear line joins, which the earlier
// computation does not; the flood sets alone mark every pair the rows
// hold, and the rows leave out a good share of what the flood sets join;
// what only the earlier rows mark, no clear line joins.
TEST(PelmistPhases, RowsMarkEverySampledClearLineAndTheFloodRowsHoldThem)
{
    std::vector<CellGridOptions> cases(2);
    cases[0].nx = 10, cases[0].ny = 8, cases[0].nz = 2, cases[0].seed = 8;
    cases[1].nx = 14, cases[1].ny = 12, cases[1].nz = 1, cases[1].openChance = 0.85, cases[1].seed = 9;
    int64_t firstChainMissed = 0;
    for (const CellGridOptions& o : cases) {
        int32_t C = 0;
        const std::vector<PrtRecord> records = GenerateCellGrid(o, C);
        const std::vector<ByteSet> rows = RowsOf(records, C);
        const std::vector<ByteSet> flooded = RowsOf(records, C, true);
        const std::vector<ByteSet> firstChain = FirstChainRowsOf(records, C);
        ASSERT_EQ(rows.size(), static_cast<size_t>(C));
        const std::vector<std::pair<int32_t, int32_t>> lines = ClearLines(o, records, 200000);
        ASSERT_GT(lines.size(), 2000u);
        for (const auto& [c, d] : lines) {
            EXPECT_TRUE(Bit(rows[c], d)) << c << " " << d;
            firstChainMissed += !Bit(firstChain[c], d);
        }
        int64_t marked = 0, floodMarked = 0;
        std::vector<std::pair<int32_t, int32_t>> onlyBefore;
        for (int32_t c = 0; c < C; ++c)
            for (int32_t d = 0; d < C; ++d) {
                EXPECT_TRUE(!Bit(rows[c], d) || Bit(flooded[c], d)) << c << " " << d;
                if (Bit(firstChain[c], d) && !Bit(rows[c], d))
                    onlyBefore.emplace_back(c, d);
                marked += Bit(rows[c], d);
                floodMarked += Bit(flooded[c], d);
            }
        EXPECT_LT(marked * 10, floodMarked * 9);
        // The earlier rows mark pairs these do not, since the cut here
        // takes only planes that have the source behind them: no clear
        // line joins any of them, however many are tried between them.
        ASSERT_FALSE(onlyBefore.empty());
        const int32_t tries = static_cast<int32_t>(onlyBefore.size()) * 400;
        EXPECT_TRUE(ClearLines(o, records, tries, &onlyBefore).empty());
        // The same sampling between pairs a clear line was found for finds
        // them again.
        const std::vector<std::pair<int32_t, int32_t>> joined(lines.begin(), lines.begin() + 50);
        EXPECT_GT(ClearLines(o, records, 50 * 400, &joined).size(), 50u);
    }
    EXPECT_GT(firstChainMissed, 0);
}
