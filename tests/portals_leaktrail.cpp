// The leak trail: which entity it starts at, the way it takes out of the
// map, and the line that names it.
#include <gtest/gtest.h>

#include "common/context.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvalt/driver/compileworld.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/leaktrail.h"
#include "orvalt/portals/visiblefaces.h"
#include "tests/portals_leakmaps.h"
#include "tests/support/mapgen.h"

namespace {

// The world compilation of a map in a temporary folder, its log and the
// trail it left next to the map.
struct LeakRun {
    ParsedMap parsed;
    bool compiled = false;
    std::vector<std::string> log;
    std::string trailText;
    std::vector<Point3> trail;

    std::string TrailPath() const
    {
        const std::string path = CStr(parsed.fileName);
        return path.substr(0, path.rfind('.')) + ".lin";
    }
    bool Compile(const std::string& text)
    {
        if (!parsed.Parse(text))
            return false;
        WorldOutputs outputs;  // only the trail is committed: it is what matters here
        LogCapture capture(parsed.ctx.log);
        compiled = CompileWorld(parsed.ctx, parsed.tree, parsed.map, outputs);
        if (IsFinishedAtomicFile(outputs.trailFile))
            CommitAtomicFile(outputs.trailFile);
        log = Lines(capture.text);
        return compiled && (!ReadFile(TrailPath(), trailText) || ParseTrail(trailText, trail));
    }
    std::vector<std::string> LeakLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (line.rfind("Leak", 0) == 0)
                lines.push_back(line);
        return lines;
    }
};

BoxMap HoleRoom()
{
    BoxMap map;
    AddRoom(map, 0, 256, true, false, false);
    map.origins = {"64 64 32"};
    return map;
}

void ExpectClearOfBrushes(const std::vector<Point3>& trail, const BoxMap& map)
{
    for (size_t i = 1; i < trail.size(); ++i)
        for (size_t b = 0; b < map.brushes.size(); ++b)
            EXPECT_FALSE(SegmentEntersBox(trail[i - 1], trail[i], map.brushes[b]))
                << "segment " << i << " passes through brush " << b;
}

// Portals crossed on a shortest way from each reached leaf to the
// outside: a plain breadth-first search from the outside leaf.
std::map<const _CBSPNode*, int> PortalsToOutside(const CPortalBuilder& portals)
{
    std::map<const _CBSPNode*, int> distance{{&portals.outsideLeaf, 0}};
    std::vector<const _CBSPLeafNode*> queue{&portals.outsideLeaf};
    for (size_t head = 0; head < queue.size(); ++head)
        for (int32_t index : queue[head]->portals) {
            const Portal& portal = portals.portalSet[index];
            const _CBSPNode* other = portal.nodes[0] == queue[head] ? portal.nodes[1] : portal.nodes[0];
            const _CBSPLeafNode* leaf = static_cast<const _CBSPLeafNode*>(other);
            if (leaf->flags != LEAF_REACHED || distance.count(leaf))
                continue;
            distance[leaf] = distance[queue[head]] + 1;
            queue.push_back(leaf);
        }
    return distance;
}

// True when the segment passes through the inside of a world brush of
// the map: in front of all its side planes by more than `margin`.
bool EntersWorldBrush(const MapStore& map, const Vec4& p, const Vec4& q, double margin)
{
    for (const MapBrush& brush : map.entities[0].brushes) {
        double t0 = 0, t1 = 1;
        bool inside = true;
        for (const BrushSide& side : brush.sides) {
            const Plane& plane = map.planes.planes[side.planeIndex];
            const double a = static_cast<double>(plane.x) * p.x + static_cast<double>(plane.y) * p.y +
                             static_cast<double>(plane.z) * p.z + plane.w - margin;
            const double b = static_cast<double>(plane.x) * (q.x - p.x) +
                             static_cast<double>(plane.y) * (q.y - p.y) + static_cast<double>(plane.z) * (q.z - p.z);
            if (b == 0) {
                inside = inside && a > 0;
            } else if (b > 0) {
                t0 = std::max(t0, -a / b);
            } else {
                t1 = std::min(t1, -a / b);
            }
            if (!inside || t0 >= t1) {
                inside = false;
                break;
            }
        }
        if (inside)
            return true;
    }
    return false;
}

// A generated grid's world with one player start at each given origin.
std::string GridWithOrigins(const MapGenOptions& options, const std::vector<std::string>& origins)
{
    std::string text = GenerateRoomGridMap(options);
    text = text.substr(0, text.find("{\n\"classname\" \"info_player_start\""));
    for (const std::string& origin : origins)
        text += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"" + origin + "\"\n}\n";
    return text;
}

}  // namespace

TEST(LeakTrail, TakesTheFewestPortalsAndStaysClearOfSlantedBrushes)
{
    // Rooms 272 apart; the hole is in the -x wall of the first room, so a
    // start in a far room has many ways out through the doorways, and the
    // slanted pillars stand in some of them.
    MapGenOptions grid;
    grid.roomsX = 4;
    grid.roomsY = 3;
    grid.pillars = true;
    grid.leak = true;
    MapGenOptions row;
    row.roomsX = 6;
    row.leak = true;
    MapGenOptions storeys = grid;
    storeys.roomsZ = 2;
    const struct {
        const char* name;
        std::string text;
        std::vector<float> start;
    } cases[] = {
        {"far corner of a grid", GridWithOrigins(grid, {"960 704 80"}), {960, 704, 80}},
        {"end of a row", GridWithOrigins(row, {"1504 144 80"}), {1504, 144, 80}},
        {"beside a pillar", GridWithOrigins(grid, {"720 480 40"}), {720, 480, 40}},
        {"sealed upper storey first", GridWithOrigins(storeys, {"960 704 352", "688 432 80"}), {688, 432, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodedMap run;
        ASSERT_TRUE(run.Run(c.text));
        ASSERT_FALSE(IsMapClosed(run.portals));
        const LeakTrail trail = FindLeakTrail(run.portals);
        ASSERT_GE(trail.points.size(), 2u);
        EXPECT_EQ(trail.points.front().x, c.start[0]);
        EXPECT_EQ(trail.points.front().y, c.start[1]);
        EXPECT_EQ(trail.points.front().z, c.start[2]);

        const Vec4 origin = MakeVec4(c.start[0], c.start[1], c.start[2], 1.0f);
        const std::map<const _CBSPNode*, int> distance = PortalsToOutside(run.portals);
        const auto seed = distance.find(LocateLeaf(run.parsed.tree, origin));
        ASSERT_NE(seed, distance.end());
        EXPECT_EQ(static_cast<int>(trail.points.size()) - 1, seed->second);
        // Well beyond one portal, so the search order is put to the test.
        EXPECT_GT(seed->second, 3);

        for (size_t i = 1; i < trail.points.size(); ++i)
            EXPECT_FALSE(EntersWorldBrush(run.parsed.map, trail.points[i - 1], trail.points[i], 0.01)) << "segment " << i;
        // The same search on the same tree finds the same trail.
        const LeakTrail again = FindLeakTrail(run.portals);
        ASSERT_EQ(again.points.size(), trail.points.size());
        for (size_t i = 0; i < trail.points.size(); ++i)
            EXPECT_EQ(std::memcmp(&again.points[i], &trail.points[i], sizeof(Vec4)), 0);
    }
}

TEST(LeakTrail, LeadsFromThePlayerStartOutThroughAOneUnitHole)
{
    const BoxMap map = HoleRoom();
    LeakRun run;
    ASSERT_TRUE(run.Compile(map.Text()));
    ASSERT_GE(run.trail.size(), 3u) << run.trailText;

    const Point3& first = run.trail.front();
    EXPECT_EQ(first.v[0], 64);
    EXPECT_EQ(first.v[1], 64);
    EXPECT_EQ(first.v[2], 32);
    // Through the hole, on the wall's inner plane and on its outer one.
    EXPECT_TRUE(CrossesGap(run.trail, HoleOf(256))) << run.trailText;
    Gap outer = HoleOf(256);
    outer.at = 272;
    EXPECT_TRUE(CrossesGap(run.trail, outer)) << run.trailText;
    // The outside begins at the brushes' bounding box: the last point is on
    // it, not inside.
    EXPECT_FALSE(StrictlyInside(run.trail.back(), map.Bounds())) << run.trailText;
    ExpectClearOfBrushes(run.trail, map);

    const std::vector<std::string> expected = {
        "Leak from entity 1 (info_player_start) at (64 64 32): trail of " + std::to_string(run.trail.size()) +
        " points in " + run.TrailPath() + "."};
    EXPECT_EQ(run.LeakLines(), expected);
    // Right after the leak itself.
    const auto at = std::find(run.log.begin(), run.log.end(), "Map is not closed...");
    ASSERT_NE(at, run.log.end());
    ASSERT_NE(at + 1, run.log.end());
    EXPECT_EQ(*(at + 1), expected[0]);
}

TEST(LeakTrail, CrossesTheCorridorToAHoleInTheFarRoom)
{
    BoxMap map;
    AddRoom(map, 0, 256, false, false, true);
    const std::vector<Box> corridor = {
        {{272, 96, -16}, {496, 160, 0}},
        {{272, 96, 64}, {496, 160, 80}},
        {{272, 96, 0}, {496, 112, 64}},
        {{272, 144, 0}, {496, 160, 64}},
    };
    map.brushes.insert(map.brushes.end(), corridor.begin(), corridor.end());
    AddRoom(map, 512, 768, true, true, false);
    map.origins = {"64 200 100"};

    LeakRun run;
    ASSERT_TRUE(run.Compile(map.Text()));
    ASSERT_FALSE(run.trail.empty());
    EXPECT_EQ(run.trail.front().v[0], 64);
    EXPECT_TRUE(CrossesGap(run.trail, Gap{0, 384, {0, 112, 0}, {0, 144, 64}})) << run.trailText;
    EXPECT_TRUE(CrossesGap(run.trail, HoleOf(768))) << run.trailText;
    EXPECT_FALSE(StrictlyInside(run.trail.back(), map.Bounds())) << run.trailText;
    ExpectClearOfBrushes(run.trail, map);
}

TEST(LeakTrail, StartsAtTheFirstEntityWhoseFloodReachedTheOutside)
{
    // A sealed room far from the leaking one.
    BoxMap rooms;
    AddRoom(rooms, 0, 256, true, false, false);
    AddRoom(rooms, 1024, 1280, false, false, false);
    const std::string leaking = "64 64 32", sealed = "1100 100 50", inWall = "-8 100 50";
    const struct {
        const char* name;
        std::vector<std::string> origins;
        int entity;
    } cases[] = {
        {"only one", {leaking}, 1},
        {"sealed first", {sealed, leaking}, 2},
        {"inside a brush first", {inWall, leaking}, 2},
        {"two in the leaking room", {leaking, "200 200 100"}, 1},
        {"sealed, then two leaking", {sealed, "200 200 100", leaking}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxMap map = rooms;
        map.origins = c.origins;
        LeakRun run;
        ASSERT_TRUE(run.Compile(map.Text()));
        ASSERT_FALSE(run.trail.empty());
        const std::string& origin = c.origins[static_cast<size_t>(c.entity - 1)];
        double x, y, z;
        ASSERT_EQ(std::sscanf(origin.c_str(), "%lf %lf %lf", &x, &y, &z), 3);
        EXPECT_EQ(run.trail.front().v[0], x);
        EXPECT_EQ(run.trail.front().v[1], y);
        EXPECT_EQ(run.trail.front().v[2], z);
        ASSERT_EQ(run.LeakLines().size(), 1u);
        EXPECT_EQ(run.LeakLines()[0].rfind("Leak from entity " + std::to_string(c.entity) + " (info_player_start)", 0),
                  0u)
            << run.LeakLines()[0];
        EXPECT_TRUE(CrossesGap(run.trail, HoleOf(256))) << run.trailText;
        ExpectClearOfBrushes(run.trail, map);
    }
}

TEST(LeakTrail, EntityOutsideAClosedRoomLeaksStraightOut)
{
    // The room is sealed; the second entity stands beyond the brushes, in
    // a leaf that touches the tree's box.
    BoxMap map;
    AddRoom(map, 0, 256, false, false, false);
    map.origins = {"128 128 64", "400 128 64"};
    LeakRun run;
    ASSERT_TRUE(run.Compile(map.Text()));
    ASSERT_GE(run.trail.size(), 2u) << run.trailText;
    EXPECT_EQ(run.trail.front().v[0], 400);
    EXPECT_FALSE(StrictlyInside(run.trail.back(), map.Bounds())) << run.trailText;
    ExpectClearOfBrushes(run.trail, map);
    ASSERT_EQ(run.LeakLines().size(), 1u);
    EXPECT_EQ(run.LeakLines()[0].rfind("Leak from entity 2 (info_player_start) at (400 128 64)", 0), 0u);
}
