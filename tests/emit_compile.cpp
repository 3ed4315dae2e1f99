// Whole compilations through the orvalt program, read back from the files
// it writes: structure, entity lump, submodels, brush records and the
// agreement between the .bsp and the .prt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emit_compiledmap.h"
#include "support/bspreader.h"
#include "support/mapgen.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

// A missing file gives false here, while a failing lookup throws, because this is the overload of
// fs::exists without an error code.
bool Exists(const std::string& path) { return fs::exists(path); }

// ASSERT macros need a function returning void, so a missing example is recorded with EXPECT and
// the caller goes on with the returned text. The name comes without its folder and extension.
std::string ExampleText(const std::string& name)
{
    std::string text;
    EXPECT_TRUE(ReadFile(std::string(EXAMPLES_DIR) + "/" + name + ".map", text)) << name;
    return text;
}

// The empty lumps sit where the next lump starts; VISIBILITY, the last,
// at the end of the file.
void ExpectEmptyLumps(const BSPFileData& bsp)
{
    const BSPLumpEntry* l = bsp.header.lumps;
    for (int id : {LUMP_FOGS, LUMP_LIGHTMAPS, LUMP_LIGHT_GRID, LUMP_VISIBILITY})
        EXPECT_EQ(l[id].length, 0) << "lump " << id;
    EXPECT_EQ(l[LUMP_FOGS].offset, l[LUMP_SURFACES].offset);
    // Chained with the next two checks: light maps start where the light grid does, that where
    // visibility does, and that at the end of the file. So all three offsets must equal the file
    // size.
    EXPECT_EQ(l[LUMP_LIGHTMAPS].offset, l[LUMP_LIGHT_GRID].offset);
    EXPECT_EQ(l[LUMP_LIGHT_GRID].offset, l[LUMP_VISIBILITY].offset);
    EXPECT_EQ(static_cast<uint64_t>(l[LUMP_VISIBILITY].offset), bsp.fileSize);
}

// Every portal names clusters below the leaf count. When both its clusters
// belong to leafs of the tree (always, for a closed map), its points lie
// inside both leafs' bounds, which were made from the leafs' portals; the
// bounds were truncated toward zero, hence the margin of one unit.
void ExpectClustersAgree(const BSPFileData& bsp, const PortalFileData& prt)
{
    std::map<int32_t, size_t> leafOfCluster;
    for (size_t l = 0; l < bsp.leafs.size(); ++l) {
        int32_t cluster = bsp.leafs[l].cluster;
        // A negative cluster number may stand on many leafs, so these leafs must stay out of the
        // uniqueness check below.
        if (cluster < 0)
            continue;
        // emplace leaves an existing entry alone and returns false in `second`, so a cluster used
        // twice fails here and the map keeps its first leaf.
        EXPECT_TRUE(leafOfCluster.emplace(cluster, l).second) << "cluster " << cluster << " on two leafs";
    }
    const int64_t leafCount = static_cast<int64_t>(bsp.leafs.size());
    for (size_t r = 0; r < prt.records.size(); ++r) {
        const PortalFileData::Record& record = prt.records[r];
        EXPECT_LT(record.first, leafCount) << "portal " << r;
        EXPECT_LT(record.second, leafCount) << "portal " << r;
        for (int32_t cluster : {record.first, record.second}) {
            auto found = leafOfCluster.find(cluster);
            // Each side of the portal is looked up by itself. A cluster without a leaf, as an open
            // map can have, is passed over, and the other one's bounds are still checked.
            if (found == leafOfCluster.end())
                continue;
            const BSPLeaf& leaf = bsp.leafs[found->second];
            for (const Vec4& point : record.points)
                for (int axis = 0; axis < 3; ++axis) {
                    // For example, a leaf reaching down to -10.7 has its minimum stored as -10. A
                    // portal point at -10.7 is below that, but not below -10 - 1 = -11.
                    EXPECT_GE(point[axis], static_cast<float>(leaf.mins[axis]) - 1.0f)
                        << "portal " << r << " cluster " << cluster;
                    // The mirrored case: a maximum of 10.7 is stored as 10, and the point at 10.7
                    // stays below 10 + 1 = 11.
                    EXPECT_LE(point[axis], static_cast<float>(leaf.maxs[axis]) + 1.0f)
                        << "portal " << r << " cluster " << cluster;
                }
        }
    }
}

// A plane of the file widened to double, holding the points where n . p = dist, because
// SolidCorners multiplies and divides its numbers several times over.
struct PlaneD {
    double n[3];
    double dist;
};

// The index must already be in range, since operator[] does not check it.
PlaneD FilePlane(const BSPFileData& bsp, int32_t index)
{
    const BSPPlane& p = bsp.planes[static_cast<size_t>(index)];
    return {{p.normal[0], p.normal[1], p.normal[2]}, p.dist};
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Corners of the solid behind all planes (file form: inside when
// n . p <= dist), found by intersecting every three planes.
std::vector<std::array<double, 3>> SolidCorners(const std::vector<PlaneD>& planes)
{
    std::vector<std::array<double, 3>> corners;
    const size_t k = planes.size();
    // i < j < m takes each set of three planes once. The six sides of a box give 20 sets, of which
    // 2 * 2 * 2 = 8 hold one plane of each axis and meet in a corner.
    for (size_t i = 0; i < k; ++i)
        for (size_t j = i + 1; j < k; ++j)
            for (size_t m = j + 1; m < k; ++m) {
                const double* a = planes[i].n;
                const double* b = planes[j].n;
                const double* c = planes[m].n;
                // Cramer's rule in vector form: bc is b x c, and det = a . (b x c) is the
                // determinant of the three normals.
                double bc[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
                double det = Dot(a, bc);
                // Near zero, two of the planes are parallel or all three run along a common
                // direction, so they meet in no single point and the division below would blow up.
                if (std::fabs(det) < 1e-6)
                    continue;
                double ca[3] = {c[1] * a[2] - c[2] * a[1], c[2] * a[0] - c[0] * a[2], c[0] * a[1] - c[1] * a[0]};
                double ab[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                std::array<double, 3> p;
                // p = (di * (b x c) + dj * (c x a) + dm * (a x b)) / det. With normals +x, +y, +z
                // and distances 64, 64, 32 the cross products are the axes themselves, det is 1
                // and p is (64, 64, 32).
                for (int x = 0; x < 3; ++x)
                    p[static_cast<size_t>(x)] =
                        (planes[i].dist * bc[x] + planes[j].dist * ca[x] + planes[m].dist * ab[x]) / det;
                bool inside = true;
                // The point lies on its own three planes only up to rounding, hence the slack of
                // 0.01. A point beyond any other plane is no corner of the solid.
                for (const PlaneD& plane : planes)
                    if (Dot(plane.n, p.data()) > plane.dist + 0.01)
                        inside = false;
                // Where more than three planes meet, the same point is added once for each set
                // that yields it, so the list may hold repeats.
                if (inside)
                    corners.push_back(p);
            }
    return corners;
}

// Every brush record starts with its six axial sides (-x, +x, -y, +y, -z,
// +z), and they are the tight bounds of the solid its other sides enclose.
void ExpectBrushesStartWithAxialBounds(const BSPFileData& bsp)
{
    static const double kAxis[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // Wider than the 0.01 by which SolidCorners lets a point lie outside, so a corner accepted
    // there does not fail here.
    const double tolerance = 0.05;
    for (size_t b = 0; b < bsp.brushes.size(); ++b) {
        const BSPBrush& brush = bsp.brushes[b];
        // Four planes are the fewest that can enclose a solid. The ASSERT also guards the axial[0]
        // to axial[5] lookups below.
        ASSERT_GE(brush.numSides, 6 + 4) << "brush " << b;
        std::vector<PlaneD> axial, sides;
        for (int32_t s = 0; s < brush.numSides; ++s) {
            PlaneD plane = FilePlane(bsp, bsp.brushSides[static_cast<size_t>(brush.firstSide + s)].planeIndex);
            (s < 6 ? axial : sides).push_back(plane);
        }
        // The order is checked before the bounds, because the loop below takes axial[a] to face
        // the direction kAxis[a].
        for (int a = 0; a < 6; ++a)
            for (int x = 0; x < 3; ++x)
                ASSERT_NEAR(axial[static_cast<size_t>(a)].n[x], kAxis[a][x], 1e-3) << "brush " << b << " side " << a;

        // Only the brush's own sides go in. With the axial ones among them the corners could never
        // poke out, and the first check below would prove nothing.
        std::vector<std::array<double, 3>> corners = SolidCorners(sides);
        ASSERT_GE(corners.size(), 4u) << "brush " << b << " encloses no solid";
        for (int a = 0; a < 6; ++a) {
            const PlaneD& plane = axial[static_cast<size_t>(a)];
            // The start value is below any real corner, so the first corner replaces it. For a box
            // from x = 32 to 64 the -x side has normal (-1, 0, 0) and distance -32; its corners
            // give -32 and -64, so reach ends at -32, which is tight.
            double reach = -1e30;
            for (const auto& corner : corners) {
                double d = Dot(plane.n, corner.data());
                EXPECT_LE(d, plane.dist + tolerance) << "brush " << b << " pokes out of axial side " << a;
                reach = std::max(reach, d);
            }
            EXPECT_GE(reach, plane.dist - tolerance) << "brush " << b << " axial side " << a << " is not tight";
        }
    }
}

// The checks shared by the tests that expect a compiled map. A failing ASSERT in here ends only
// this function or the helper it stands in, and the calling test goes on.
void ExpectWellFormed(const Compiled& c)
{
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // strings that were returned.
    EXPECT_EQ(CheckLumpTable(c.bsp), std::vector<std::string>());
    EXPECT_EQ(CheckIndices(c.bsp), std::vector<std::string>());
    ExpectEmptyLumps(c.bsp);
    ExpectClustersAgree(c.bsp, c.prt);
    ExpectBrushesStartWithAxialBounds(c.bsp);
    // Guards entities[0] on the next line, as the check for null guards the dereference after it.
    // The world must be the first entity.
    ASSERT_FALSE(c.entities.empty());
    const std::string* classname = c.entities[0].Find("classname");
    ASSERT_NE(classname, nullptr);
    EXPECT_EQ(*classname, "worldspawn");
}

// Gives one entry per entity, with "-" for those without the key, so that a position in the result
// is also the entity's index.
std::vector<std::string> ModelKeys(const std::vector<BSPEntity>& entities)
{
    std::vector<std::string> keys;
    for (const BSPEntity& entity : entities) {
        const std::string* model = entity.Find("model");
        keys.push_back(model ? *model : "-");
    }
    return keys;
}

bool HasTexture(const BSPFileData& bsp, const std::string& name)
{
    for (const BSPTexture& texture : bsp.textures)
        if (name == texture.name)
            return true;
    return false;
}

}  // namespace

TEST(CompileExamples, EveryExampleWritesBothFilesOrNeither)
{
    // Maps that must not compile; every other example must.
    const std::set<std::string> failing = {"no_entities"};
    int compiled = 0;
    // The order of a directory iteration is unspecified, so each example gets a temporary folder
    // of its own and depends on no other.
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".map")
            continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        TempDir dir;
        if (failing.count(name)) {
            ASSERT_TRUE(WriteFile(dir.File(name + ".map"), ExampleText(name)));
            // CompileText cannot serve here, as it demands exit code 0 and both output files.
            RunResult run = RunProgram(ORVALT_EXE, {name + ".map"}, dir.path);
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_FALSE(Exists(dir.File(name + ".bsp")));
            EXPECT_FALSE(Exists(dir.File(name + ".prt")));
            continue;
        }
        Compiled c;
        CompileText(dir, name, ExampleText(name), c);
        ExpectWellFormed(c);
        EXPECT_NE(c.run.output.find("Compiling submodels...\n"), std::string::npos);
        EXPECT_NE(c.run.output.find("Saving to " + name + ".bsp.\n"), std::string::npos);
        ++compiled;
    }
    // Without this, a folder with no maps in it would pass, since the loop would check nothing.
    EXPECT_GE(compiled, 4);
}

TEST(CompileExamples, LeakingMapStillWritesBothFiles)
{
    TempDir dir;
    Compiled c;
    // CompileText demands exit code 0 and two readable files, so a leak must be reported without
    // stopping the compilation.
    CompileText(dir, "open_room", ExampleText("open_room"), c);
    EXPECT_NE(c.run.output.find("Map is not closed...\n"), std::string::npos) << c.run.output;
    ExpectWellFormed(c);
}

TEST(CompileFailures, NothingIsWrittenWhenTheWorldDoesNotCompile)
{
    // The second case holds a proper 64-unit cube, so it must fail for where the brush stands, not
    // for its shape: the world itself has none.
    const std::pair<const char*, const char*> cases[] = {
        {"no_brushes", "{\n\"classname\" \"worldspawn\"\n}\n"},
        {"brushes_only_in_entity",
         "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_wall\"\n{\n"
         "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) base/wall 0 0 0 1 1 0 0\n"
         "( 64 0 0 ) ( 64 0 64 ) ( 64 64 0 ) base/wall 0 0 0 1 1 0 0\n"
         "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) base/wall 0 0 0 1 1 0 0\n"
         "( 0 64 0 ) ( 64 64 0 ) ( 0 64 64 ) base/wall 0 0 0 1 1 0 0\n"
         "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) base/wall 0 0 0 1 1 0 0\n"
         "( 0 0 64 ) ( 0 64 64 ) ( 64 0 64 ) base/wall 0 0 0 1 1 0 0\n}\n}\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        ASSERT_TRUE(WriteFile(dir.File(std::string(name) + ".map"), text));
        RunResult run = RunProgram(ORVALT_EXE, {std::string(name) + ".map"}, dir.path);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_FALSE(Exists(dir.File(std::string(name) + ".bsp")));
        EXPECT_FALSE(Exists(dir.File(std::string(name) + ".prt")));
    }
}

TEST(CompileSubmodels, ModelKeysTexturesAndModelRecords)
{
    TempDir dir;
    Compiled c;
    CompileText(dir, "brush_entities", ExampleText("brush_entities"), c);
    ExpectWellFormed(c);

    // Entities 1, 2 and 4 have brushes, 3 and 5 do not.
    ASSERT_EQ(c.entities.size(), 6u);
    // The numbers count only entities with brushes and are not entity indices: entity 4 gets "*3"
    // because entity 3 has no brushes.
    EXPECT_EQ(ModelKeys(c.entities), (std::vector<std::string>{"-", "*1", "*2", "-", "*3", "-"}));
    // The button's own "model" key keeps its place, first among its pairs.
    const BSPEntity& button = c.entities[2];
    // The count shows that the old value was replaced. A second "model" key added beside it would
    // make four pairs.
    ASSERT_EQ(button.pairs.size(), 3u);
    EXPECT_EQ(button.pairs[0], (std::pair<std::string, std::string>{"model", "*2"}));
    EXPECT_EQ(button.pairs[1].first, "classname");
    EXPECT_EQ(*c.entities[3].Find("classname"), "light");

    ASSERT_EQ(c.bsp.models.size(), 4u);
    // The -1 for the world is never read, as the loop starts at model 1.
    const int expectedBrushes[4] = {-1, 1, 1, 2};
    for (size_t m = 1; m < 4; ++m) {
        const BSPModel& model = c.bsp.models[m];
        EXPECT_EQ(model.numBrushes, expectedBrushes[m]) << "model " << m;
        // Each of these brushes is a box with all six faces kept, so the entity with two brushes
        // has 12 surfaces.
        EXPECT_EQ(model.numSurfaces, 6 * expectedBrushes[m]) << "model " << m;
        // Submodel records follow one another after the world's.
        const BSPModel& previous = c.bsp.models[m - 1];
        EXPECT_EQ(model.firstSurface, previous.firstSurface + previous.numSurfaces) << "model " << m;
        EXPECT_EQ(model.firstBrush, previous.firstBrush + previous.numBrushes) << "model " << m;
    }
    const BSPModel& door = c.bsp.models[1];
    const float doorMins[3] = {32, 32, 16}, doorMaxs[3] = {64, 64, 48};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(door.mins[i], doorMins[i], 1e-3);
        EXPECT_NEAR(door.maxs[i], doorMaxs[i], 1e-3);
    }
    const BSPModel& last = c.bsp.models[3];
    // With the checks in the loop that each model starts where the one before ends, this leaves no
    // gap between submodels and no record after the last one.
    EXPECT_EQ(static_cast<size_t>(last.firstSurface + last.numSurfaces), c.bsp.surfaces.size());
    EXPECT_EQ(static_cast<size_t>(last.firstBrush + last.numBrushes), c.bsp.brushes.size());

    EXPECT_TRUE(HasTexture(c.bsp, "textures/base/wall"));
    EXPECT_TRUE(HasTexture(c.bsp, "textures/base/door"));
    // "textures/base/" has 14 characters, so the whole name has 14 + 49 = 63, or 64 bytes with its
    // ending zero. A name cut short would not match.
    EXPECT_TRUE(HasTexture(c.bsp, "textures/base/" + std::string(49, 'x')));

    // The wall's top at z = 64 faces up: normal (0, 0, 1), distance 64.
    bool found = false;
    // The direction counts: the same plane stored facing down, as (0, 0, -1) with distance -64, is
    // not accepted.
    for (const BSPPlane& plane : c.bsp.planes)
        if (std::fabs(plane.normal[0]) < 1e-4f && std::fabs(plane.normal[1]) < 1e-4f &&
            std::fabs(plane.normal[2] - 1.0f) < 1e-4f && std::fabs(plane.dist - 64.0f) < 1e-3f)
            found = true;
    EXPECT_TRUE(found);
}

// A side that lies outside its brush leaves an empty face; such a face is
// no surface, while the side is still part of the brush record.
TEST(CompileSubmodels, RedundantSideGivesNoSurfaceButABrushSide)
{
    // The first six sides bound a box from (64, 64, 0) to (96, 96, 32). The seventh faces +x at x
    // = 200, so it cuts nothing from the box.
    const std::string wall =
        "{\n\"classname\" \"func_wall\"\n{\n"
        "( 64 64 0 ) ( 64 96 0 ) ( 64 64 32 ) base/door 0 0 0 1 1 0 0\n"
        "( 96 64 0 ) ( 96 64 32 ) ( 96 96 0 ) base/door 0 0 0 1 1 0 0\n"
        "( 64 64 0 ) ( 64 64 32 ) ( 96 64 0 ) base/door 0 0 0 1 1 0 0\n"
        "( 64 96 0 ) ( 96 96 0 ) ( 64 96 32 ) base/door 0 0 0 1 1 0 0\n"
        "( 64 64 0 ) ( 96 64 0 ) ( 64 96 0 ) base/door 0 0 0 1 1 0 0\n"
        "( 64 64 32 ) ( 64 96 32 ) ( 96 64 32 ) base/door 0 0 0 1 1 0 0\n"
        "( 200 64 0 ) ( 200 64 32 ) ( 200 96 0 ) base/door 0 0 0 1 1 0 0\n"
        "}\n}\n";
    TempDir dir;
    Compiled c;
    CompileText(dir, "redundant", ExampleText("closed_room") + wall, c);
    // This also shows that the axial +x side is taken from the solid and not from the loosest
    // plane: points on x = 200 lie beyond x = 96 and are no corners, so the bound must be 96.
    ExpectWellFormed(c);
    ASSERT_EQ(c.bsp.models.size(), 2u);
    const BSPModel& model = c.bsp.models[1];
    EXPECT_EQ(model.numSurfaces, 6);
    ASSERT_EQ(model.numBrushes, 1);
    // Six axial sides come first, then all seven written ones, the redundant one included.
    EXPECT_EQ(c.bsp.brushes[static_cast<size_t>(model.firstBrush)].numSides, 6 + 7);
}

TEST(CompileSubmodels, ElevenBrushEntitiesEndAtStarEleven)
{
    MapGenOptions options;
    // Eleven takes the numbering into two digits, where an order by text would put "*10" before
    // "*2".
    options.brushEntities = 11;
    TempDir dir;
    Compiled c;
    CompileText(dir, "doors", GenerateRoomGridMap(options), c);
    ExpectWellFormed(c);
    // The world's model and eleven submodels.
    EXPECT_EQ(c.bsp.models.size(), 12u);
    std::vector<std::string> keys = ModelKeys(c.entities);
    std::vector<std::string> numbered;
    for (const std::string& key : keys)
        if (key != "-")
            numbered.push_back(key);
    ASSERT_EQ(numbered.size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(numbered[i], std::string(1, '*').append(std::to_string(i + 1)));
    // Unlike the loop above, this looks at the last entity of all, so none without a model may
    // follow the eleventh.
    EXPECT_EQ(keys.back(), "*11");
}

TEST(CompileBrushes, SlantedAndRotatedBrushesAreBoundedByTheirAxialSides)
{
    MapGenOptions options;
    options.roomsX = 2;
    options.roomsY = 2;
    options.pillars = true;
    options.brushEntities = 2;
    TempDir dir;
    Compiled c;
    CompileText(dir, "pillars", GenerateRoomGridMap(options), c);
    ExpectWellFormed(c);
    // The pillars' slanted tops make brushes with more than the box's sides.
    bool slanted = false;
    // Starts at side 6, because the six axial sides before it are never slanted.
    for (const BSPBrush& brush : c.bsp.brushes)
        for (int32_t s = 6; s < brush.numSides; ++s) {
            const BSPPlane& p = c.bsp.planes[static_cast<size_t>(c.bsp.brushSides[static_cast<size_t>(brush.firstSide + s)].planeIndex)];
            int axisAligned = 0;
            // A unit normal has at most one component of size 1. So (0, 0, -1) counts 1, while
            // (0.6, 0, 0.8) counts 0 and marks a side that is square to no axis.
            for (float n : p.normal)
                axisAligned += std::fabs(std::fabs(n) - 1.0f) < 1e-3f;
            slanted = slanted || axisAligned == 0;
        }
    EXPECT_TRUE(slanted);
}

// A file size limit (inherited by orvalt) makes the .bsp writes fail the
// way a full disk does, while the smaller .prt still fits. The two files
// belong together: neither may change.
TEST(CompileFailures, FailedBspWriteKeepsTheEarlierPairAndExitsOne)
{
    TempDir dir;
    const std::string text = ExampleText("two_rooms");
    Compiled first;
    // An unlimited run comes first, to learn how large both files get; the limit is worked out
    // from them.
    CompileText(dir, "two_rooms", text, first);
    std::string prt;
    ASSERT_TRUE(ReadFile(dir.File("two_rooms.prt"), prt));
    RunLimits limits;
    // Half the size of the .bsp makes sure that its write must fail, whatever size the example
    // has.
    limits.fileSizeLimit = first.bsp.fileSize / 2;
    // The .prt must fit with 512 bytes to spare. Otherwise its write could fail too, and the case
    // of only one failing file would go untested.
    if (static_cast<int64_t>(prt.size()) + 512 > limits.fileSizeLimit)
        GTEST_SKIP() << "the portal file would not fit under the limit";

    // These texts differ from anything the compiler writes. Had the first run's output stayed in
    // place, a rewrite with the same bytes would go unnoticed.
    const std::string earlierBsp = "an earlier two_rooms.bsp that must survive";
    const std::string earlierPrt = "the earlier two_rooms.prt that belongs to it";
    ASSERT_TRUE(WriteFile(dir.File("two_rooms.bsp"), earlierBsp));
    ASSERT_TRUE(WriteFile(dir.File("two_rooms.prt"), earlierPrt));
    // The results are ignored, since a log that is not there needs no removing.
    unlink(dir.File("log.txt").c_str());
    unlink(dir.File("server_log.txt").c_str());

    const RunResult r = RunProgram(ORVALT_EXE, {"two_rooms.map"}, dir.path, limits);
    // Stops before the checks below can take a run without the limit for a result of the compiler.
    ASSERT_NE(r.exitCode, 126) << "cannot set a file size limit here";
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("File two_rooms.bsp write error.\n"), std::string::npos) << r.output;

    std::string bytes;
    ASSERT_TRUE(ReadFile(dir.File("two_rooms.bsp"), bytes));
    EXPECT_EQ(bytes, earlierBsp);
    ASSERT_TRUE(ReadFile(dir.File("two_rooms.prt"), bytes));
    EXPECT_EQ(bytes, earlierPrt);
    // Any other name fails, so a temporary or half-written file may not stay behind either. The
    // logs are allowed but not required.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "two_rooms.map" || name == "two_rooms.bsp" || name == "two_rooms.prt" ||
                    name == "log.txt" || name == "server_log.txt")
            << "left behind: " << name;
    }
}
