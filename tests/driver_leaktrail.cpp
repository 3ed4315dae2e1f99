// The leak trail file as the compiler leaves it next to the map: written
// for a leak, removed for a closed map, and never in the way of the other
// outputs.
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/mapgen.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Lists direct entries alone, folders and links included, without going into subfolders. The set
// puts the names in a fixed order, because directory_iterator gives none, so callers can compare
// whole folders with one EXPECT_EQ.
std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves this helper but not
// the calling test, which goes on with the failure recorded.
void CopyExample(const TempDir& dir, const std::string& example, const std::string& as)
{
    std::string text;
    ASSERT_TRUE(ReadFile(std::string(EXAMPLES_DIR) + "/" + example, text));
    ASSERT_TRUE(WriteFile(dir.File(as), text));
}

// The console without the lines that start with "Leak" and without the
// summary, whose times differ from run to run.
std::string WithoutLeakLines(const std::string& output)
{
    std::string kept;
    // compare clips at the end of the line, so an empty line or one shorter than four characters
    // counts as different and is kept.
    for (const std::string& line : LinesWithoutSummary(output))
        if (line.compare(0, 4, "Leak") != 0)
            kept += line + "\n";
    return kept;
}

// Runs the compiler with this process's affinity narrowed to its first
// allowed processor; false when the affinity cannot be changed.
bool RunOnOneProcessor(const std::string& map, const std::string& dir, RunResult& result)
{
    // A child process inherits the affinity mask, so narrowing this process is enough to narrow
    // the compiler it starts. On every false return the compiler has not run and result is
    // untouched.
    const std::vector<int> allowed = AllowedProcessors();
    cpu_set_t saved, one;
    if (allowed.empty() || sched_getaffinity(0, sizeof saved, &saved) != 0)
        return false;
    CPU_ZERO(&one);
    CPU_SET(allowed.front(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        return false;
    result = RunProgram(ORVALT_EXE, {map}, dir);
    // The old mask has to come back before returning: the caller's next run is meant to use all
    // processors, and later tests in this process would inherit the narrow mask too.
    sched_setaffinity(0, sizeof saved, &saved);
    return true;
}

}  // namespace

TEST(LeakTrailFile, LeakingMapKeepsEveryOtherConsoleLine)
{
    TempDir dir;
    CopyExample(dir, "open_room.map", "open_room.map");
    const RunResult r = RunProgram(ORVALT_EXE, {"open_room.map"}, dir.path);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = Lines(r.output);
    ASSERT_FALSE(lines.empty());
    // The text after the first semicolon is cut off and only the counts are compared. Without a
    // semicolon find gives npos, the whole line stays and the comparison fails.
    EXPECT_EQ(lines.back().substr(0, lines.back().find(';')),
              "5 brushes, 0 patches, 41 leafs, 31 clusters, 35 portals, 22 surfaces, 1 models");
    std::string console;
    for (const std::string& line : LinesWithoutSummary(r.output))
        console += line + "\n";
    // The text is compared whole, so the place of the leak line matters as well: after "Map is not
    // closed..." and before the portals are saved.
    EXPECT_EQ(console,
              "orvalt start up.\n"
              "Compiling BSP tree...\n"
              "   5 brushes from map.\n"
              "  30 faces from map.\n"
              "  41 leafs on tree.\n"
              " 121 portals created.\n"
              "  11 leafs marked opaque.\n"
              "  31 reachable leafs.\n"
              "  22 faces visible.\n"
              "Map is not closed...\n"
              "Leak from entity 1 (info_player_start) at (128 128 24): trail of 3 points in open_room.lin.\n"
              "Saving Portals to open_room.prt.\n"
              "Compiling submodels...\n"
              "   0 submodels, 0 faces.\n"
              "Saving to open_room.bsp.\n");
    // The room lacks its +x wall: out of the room across x = 256, then to
    // the map's box at x = 272.
    EXPECT_EQ(FileBytes(dir.File("open_room.lin")),
              "128.000000 128.000000 24.000000\n"
              "256.000000 128.000000 64.000000\n"
              "272.000000 136.000000 64.000000\n");
    // An exact set, so a temporary file left beside the outputs would fail here.
    EXPECT_EQ(FilesIn(dir.path), (std::set<std::string>{"open_room.map", "open_room.lin", "open_room.prt",
                                                        "open_room.bsp", "log.txt", "server_log.txt"}));
}

TEST(LeakTrailFile, TrailThatCannotBeWrittenLeavesTheOtherOutputsAsTheyWere)
{
    TempDir free, blocked;
    CopyExample(free, "open_room.map", "open_room.map");
    CopyExample(blocked, "open_room.map", "open_room.map");
    // The trail's name is taken by a folder with a file in it. The content matters: a plain remove
    // deletes an empty folder but fails on a filled one, and the file shows later that nothing
    // inside was touched.
    fs::create_directory(blocked.File("open_room.lin"));
    WriteFile(blocked.File("open_room.lin/keep"), "x");

    // The same map compiled where nothing is in the way gives the baseline for the console, the
    // outputs and the file list.
    const RunResult written = RunProgram(ORVALT_EXE, {"open_room.map"}, free.path);
    const RunResult notWritten = RunProgram(ORVALT_EXE, {"open_room.map"}, blocked.path);
    EXPECT_EQ(notWritten.exitCode, 0);
    EXPECT_NE(notWritten.output.find("Leak from entity 1 (info_player_start) at (128 128 24): trail of 3 points, but "
                                     "open_room.lin could not be written: Is a directory.\n"),
              std::string::npos)
        << notWritten.output;
    // The leak lines are expected to differ, since one run reports a written trail and the other
    // the error. Everything else has to match.
    EXPECT_EQ(WithoutLeakLines(notWritten.output), WithoutLeakLines(written.output));
    for (const char* output : {"open_room.prt", "open_room.bsp"}) {
        SCOPED_TRACE(output);
        const std::string bytes = FileBytes(blocked.File(output));
        // Without this check two empty outputs would pass as equal.
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, FileBytes(free.File(output)));
    }
    // The folder is untouched and no temporary is left behind.
    EXPECT_EQ(FilesIn(blocked.File("open_room.lin")), std::set<std::string>{"keep"});
    // Names alone are compared: open_room.lin is a folder in one place and a file in the other,
    // yet both lists hold it.
    EXPECT_EQ(FilesIn(blocked.path), FilesIn(free.path));
}

TEST(LeakTrailFile, ClosedMapLeavesNoTrailAndRemovesOnlyTheStaleOne)
{
    enum Stale { NO_STALE, STALE_FILE, STALE_LINK, STALE_FOLDER };
    const struct {
        const char* name;
        Stale stale;
    } cases[] = {
        {"nothing there", NO_STALE},
        {"stale file", STALE_FILE},
        {"stale link", STALE_LINK},
        {"folder", STALE_FOLDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CopyExample(dir, "closed_room.map", "room.map");
        // Names that only look alike stay.
        const std::set<std::string> others = {"room.lin.old", "room2.lin", "room.LIN", "target"};
        for (const std::string& name : others)
            WriteFile(dir.File(name), name);
        if (c.stale == STALE_FILE)
            WriteFile(dir.File("room.lin"), "0 0 0\n1 1 1\n");
        if (c.stale == STALE_LINK)
            fs::create_symlink("target", dir.File("room.lin"));
        if (c.stale == STALE_FOLDER)
            fs::create_directory(dir.File("room.lin"));

        const RunResult r = RunProgram(ORVALT_EXE, {"room.map"}, dir.path);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("Leak"), std::string::npos) << r.output;
        std::set<std::string> expected = others;
        expected.insert({"room.map", "room.prt", "room.bsp", "log.txt", "server_log.txt"});
        // The folder is empty, so a plain remove would delete it. Expecting it here shows that a
        // folder under the trail's name is left alone.
        if (c.stale == STALE_FOLDER)
            expected.insert("room.lin");
        EXPECT_EQ(FilesIn(dir.path), expected);
        for (const std::string& name : others)
            EXPECT_EQ(FileBytes(dir.File(name)), name);
    }
}

TEST(LeakTrailFile, SameTrailOnOneProcessorAndOnAll)
{
    MapGenOptions options;
    options.roomsX = 4;
    options.roomsY = 3;
    options.pillars = true;
    options.leak = true;
    // One generated text goes into both folders under the same name, so the runs differ in their
    // processors and not in their input or in the file names they print.
    const std::string text = GenerateRoomGridMap(options);
    TempDir one, all;
    WriteFile(one.File("grid.map"), text);
    WriteFile(all.File("grid.map"), text);

    RunResult onOne;
    // A system that refuses the narrower mask is no failure of the compiler, so the test is
    // skipped there.
    if (!RunOnOneProcessor("grid.map", one.path, onOne))
        GTEST_SKIP() << "cannot narrow this process to one processor";
    const RunResult onAll = RunProgram(ORVALT_EXE, {"grid.map"}, all.path);
    ASSERT_EQ(onOne.exitCode, 0) << onOne.output;
    ASSERT_EQ(onAll.exitCode, 0) << onAll.output;
    const std::string trail = FileBytes(all.File("grid.lin"));
    // Two empty trails would be equal too, so the trail must have content before the comparison
    // means anything.
    EXPECT_GT(trail.size(), 0u) << onAll.output;
    EXPECT_EQ(FileBytes(one.File("grid.lin")), trail);
    EXPECT_EQ(LinesWithoutSummary(onOne.output), LinesWithoutSummary(onAll.output));
}
