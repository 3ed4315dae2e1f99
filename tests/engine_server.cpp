// The example maps in a real game engine of the format: each is compiled
// with orvalt and pelmist, then loaded by the ioquake3 dedicated server
// (Debian's ioquake3-server), which must load it, spawn its entities, run
// some frames and quit without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emit_boxmap.h"
#include "support/bspreader.h"
#include "support/md3file.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

const char* const kServer = "/usr/lib/ioquake3/ioq3ded";
const char* const kGameModuleDir = "/usr/lib/ioquake3/baseq3";

// A game folder of its own name: under baseq3 the server insists on the
// retail data files, which no test machine has.
const char* const kGameName = "orvaltcheck";

// Examples that are not meant to become playable maps, with the line
// orvalt refuses them with.
const std::map<std::string, std::string> kRefusedExamples = {
    {"no_entities.map", "Map has no reachable surfaces..."},
};

// The game module of the package, e.g. qagamex86_64.so; empty when the
// package is not installed.
std::string FindGameModule()
{
    std::error_code ec;
    if (!fs::is_regular_file(kServer, ec))
        return {};
    for (const auto& entry : fs::directory_iterator(kGameModuleDir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("qagame", 0) == 0 && entry.path().extension() == ".so")
            return entry.path().string();
    }
    return {};
}

// The server's lines, without the carriage returns it may end them with.
std::vector<std::string> ServerLines(const std::string& text)
{
    std::vector<std::string> lines = Lines(text);
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    return lines;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The server's console lines that report a fault: its error and warning
// lines (a dropped map prints "ERROR: ..."), a fatal server shutdown, and
// the game's own complaints.
std::vector<std::string> ProblemLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> problems;
    for (const std::string& line : lines) {
        // A frame that took long on a busy machine is the machine's
        // business, not the map's.
        if (line.rfind("Hitch warning:", 0) == 0)
            continue;
        std::string lower = Lower(line);
        if (lower.find("error") != std::string::npos || lower.find("warning") != std::string::npos ||
            lower.find("fatal") != std::string::npos || lower.find("crash") != std::string::npos ||
            lower.find("bad ") != std::string::npos)
            problems.push_back(line);
    }
    return problems;
}

// The game's "entitylist" lines, " 72:ET_MOVER            func_door",
// give each live entity's class.
std::multiset<std::string> ListedClasses(const std::vector<std::string>& lines)
{
    std::multiset<std::string> classes;
    for (const std::string& line : lines) {
        size_t colon = line.find(":ET_");
        if (colon == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string type, name;
        fields >> type >> name;
        if (!name.empty() && name != "bodyque")  // the game's own corpse slots
            classes.insert(name);
    }
    return classes;
}

// Classes the game reports as unknown: "func_wall doesn't have a spawn function".
std::multiset<std::string> UnknownClasses(const std::vector<std::string>& lines)
{
    const std::string tail = " doesn't have a spawn function";
    std::multiset<std::string> classes;
    for (const std::string& line : lines)
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            classes.insert(line.substr(0, line.size() - tail.size()));
    return classes;
}

// What the game makes of each entity of the lump: the world is not a listed
// entity, some classes remove themselves once read, a player start is kept
// as a deathmatch spawn point.
std::string ExpectedListing(const std::string& classname)
{
    static const std::set<std::string> removedOnSpawn = {"worldspawn", "light", "info_null", "func_group",
                                                         "misc_model"};
    if (removedOnSpawn.count(classname))
        return {};
    if (classname == "info_player_start")
        return "info_player_deathmatch";
    return classname;
}

struct ServerRun {
    RunResult result;
    std::vector<std::string> lines;
};

// Starts the dedicated server in `home` (the base and home path both, with
// the game folder in it), loads `mapName`, runs frames, lists the
// entities and quits. Networking is off; standard input is closed so the
// console waits for nothing.
ServerRun RunServer(const std::string& home, const std::string& mapName)
{
    std::string command = std::string("exec timeout 120 ") + kServer + " +set dedicated 1 +set net_enabled 0" +
                          " +set fs_basepath " + home + " +set fs_homepath " + home + " +set com_basegame " +
                          kGameName + " +set vm_game 0 +set bot_enable 0 +set sv_pure 0 +set developer 0" +
                          " +map " + mapName + " +wait 20 +status +entitylist +quit </dev/null";
    ServerRun run;
    run.result = RunProgram("/bin/sh", {"-c", command}, home);
    run.lines = ServerLines(run.result.output);
    return run;
}

class EngineLoadsExample : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineLoadsExample, LoadsSpawnsRunsAndQuits)
{
    const std::string gameModule = FindGameModule();
    if (gameModule.empty())
        GTEST_SKIP() << "the ioquake3 dedicated server (Debian package ioquake3-server, " << kServer
                     << ") is not installed: the example maps were not loaded in a real engine";

    const std::string example = GetParam();
    const std::string base = fs::path(example).stem().string();
    TempDir home;
    const fs::path game = fs::path(home.path) / kGameName;
    const fs::path maps = game / "maps";
    fs::create_directories(maps);
    fs::copy_file(fs::path(EXAMPLES_DIR) / example, maps / example);
    // The examples' own shader scripts, where a game folder keeps them: the
    // compile takes the folder the map lies in as its game.
    fs::copy(fs::path(EXAMPLES_DIR) / "scripts", game / "scripts", fs::copy_options::recursive);
    fs::create_symlink(gameModule, game / fs::path(gameModule).filename());
    ASSERT_TRUE(WriteFile((game / "default.cfg").string(), "set sv_hostname orvaltcheck\n"));

    RunResult compiled = RunProgram(ORVALT_EXE, {example}, maps.string());
    auto refused = kRefusedExamples.find(example);
    if (refused != kRefusedExamples.end()) {
        EXPECT_EQ(compiled.exitCode, 1) << compiled.output;
        EXPECT_NE(compiled.output.find(refused->second), std::string::npos) << compiled.output;
        return;
    }
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
    RunResult vis = RunProgram(PELMIST_EXE, {base + ".bsp"}, maps.string());
    ASSERT_EQ(vis.exitCode, 0) << vis.output;

    BSPFileData bsp;
    std::string error;
    ASSERT_TRUE(ReadBSPFile((maps / (base + ".bsp")).string(), bsp, error)) << error;
    std::vector<BSPEntity> entities;
    ASSERT_TRUE(ParseEntityLump(bsp.entities, entities)) << bsp.entities;

    ServerRun run = RunServer(home.path, base);
    const std::string& output = run.result.output;
    ASSERT_EQ(run.result.exitCode, 0) << output;
    // The map was read and the game started on it, and the server still
    // ran it after the frames ("status" names the running map).
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "Server: " + base), run.lines.end()) << output;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "map: " + base), run.lines.end()) << output;
    EXPECT_NE(output.find("Server Shutdown (Server quit)"), std::string::npos) << output;
    EXPECT_EQ(ProblemLines(run.lines), std::vector<std::string>()) << output;
    // An item the game finds inside a solid brush is dropped from the map.
    EXPECT_EQ(output.find("startsolid"), std::string::npos) << output;

    // Every entity of the lump is accounted for: listed as live, removed by
    // the game as it does with its kind, or reported as a class this game
    // does not have (a class of another game in the map is the map's
    // business, not the file's).
    std::multiset<std::string> expected;
    std::multiset<std::string> unknown = UnknownClasses(run.lines);
    for (const BSPEntity& entity : entities) {
        const std::string* classname = entity.Find("classname");
        ASSERT_NE(classname, nullptr) << bsp.entities;
        auto isUnknown = unknown.find(*classname);
        if (isUnknown != unknown.end()) {
            unknown.erase(isUnknown);
            continue;
        }
        std::string listed = ExpectedListing(*classname);
        if (!listed.empty())
            expected.insert(listed);
    }
    EXPECT_EQ(ListedClasses(run.lines), expected) << output;
    EXPECT_TRUE(unknown.empty()) << output;
}

// Writes the map text into a new game folder of `home`, compiles it with
// orvalt and pelmist there and loads it in the server.
ServerRun CompileAndLoad(const TempDir& home, const std::string& gameModule, const std::string& name,
                         const std::string& text)
{
    const fs::path game = fs::path(home.path) / kGameName;
    const fs::path maps = game / "maps";
    fs::create_directories(maps);
    fs::create_symlink(gameModule, game / fs::path(gameModule).filename());
    EXPECT_TRUE(WriteFile((game / "default.cfg").string(), "set sv_hostname orvaltcheck\n"));
    EXPECT_TRUE(WriteFile((maps / (name + ".map")).string(), text));
    RunResult compiled = RunProgram(ORVALT_EXE, {name + ".map"}, maps.string());
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    RunResult vis = RunProgram(PELMIST_EXE, {name + ".bsp"}, maps.string());
    EXPECT_EQ(vis.exitCode, 0) << vis.output;
    return RunServer(home.path, name);
}

// A detail crate splits nothing, yet the engine collides with it: an item
// placed inside it starts in a solid, one placed beside it does not.
TEST(EngineDetail, DetailCrateIsSolidToTheGame)
{
    const std::string gameModule = FindGameModule();
    if (gameModule.empty())
        GTEST_SKIP() << "the ioquake3 dedicated server (Debian package ioquake3-server, " << kServer
                     << ") is not installed";
    BoxMap room;
    room.Room("base/wall");
    room.Box(32, 160, 0, 96, 224, 64, "base/crate", "", 0x8000000);
    const std::string items = "{\n\"classname\" \"item_armor_shard\"\n\"origin\" \"64 192 32\"\n}\n"
                              "{\n\"classname\" \"item_health\"\n\"origin\" \"192 64 32\"\n}\n";
    TempDir home;
    ServerRun run = CompileAndLoad(home, gameModule, "crate", room.Finish(items));
    const std::string& output = run.result.output;
    ASSERT_EQ(run.result.exitCode, 0) << output;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "map: crate"), run.lines.end()) << output;
    std::vector<std::string> stuck;
    for (const std::string& line : run.lines)
        if (line.find("startsolid") != std::string::npos)
            stuck.push_back(line);
    ASSERT_EQ(stuck.size(), 1u) << output;
    EXPECT_NE(stuck[0].find("item_armor_shard"), std::string::npos) << output;
    const std::multiset<std::string> classes = ListedClasses(run.lines);
    EXPECT_EQ(classes.count("item_armor_shard"), 0u) << output;
    EXPECT_EQ(classes.count("item_health"), 1u) << output;
}

// A model's triangles are drawn, never collided with: the map with a
// square standing through an item loads, and the item does not start in
// a solid.
TEST(EngineMiscModel, ModelSurfacesLoadAndBlockNothing)
{
    const std::string gameModule = FindGameModule();
    if (gameModule.empty())
        GTEST_SKIP() << "the ioquake3 dedicated server (Debian package ioquake3-server, " << kServer
                     << ") is not installed";
    TempDir home;
    const fs::path game = fs::path(home.path) / kGameName;
    fs::create_directories(game / "models/test");
    fs::create_directories(game / "scripts");
    ASSERT_TRUE(WriteFile((game / "models/test/square.md3").string(), MD3FileBytes({TestSquareSurface()})));
    BoxMap room;
    room.Room("base/wall");
    const std::string entities =
        "{\n\"classname\" \"misc_model\"\n\"model\" \"models/test/square.md3\"\n\"modelscale\" \"64\"\n"
        "\"angles\" \"0 90 90\"\n\"origin\" \"128 160 0\"\n}\n"
        "{\n\"classname\" \"item_health\"\n\"origin\" \"128 192 32\"\n}\n";
    ServerRun run = CompileAndLoad(home, gameModule, "decorated", room.Finish(entities));
    const std::string& output = run.result.output;
    ASSERT_EQ(run.result.exitCode, 0) << output;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "map: decorated"), run.lines.end()) << output;
    EXPECT_EQ(ProblemLines(run.lines), std::vector<std::string>()) << output;
    EXPECT_EQ(output.find("startsolid"), std::string::npos) << output;
    const std::multiset<std::string> classes = ListedClasses(run.lines);
    EXPECT_EQ(classes.count("item_health"), 1u) << output;
    EXPECT_EQ(classes.count("misc_model"), 0u) << output;

    BSPFileData bsp;
    std::string error;
    ASSERT_TRUE(ReadBSPFile((game / "maps/decorated.bsp").string(), bsp, error)) << error;
    int soups = 0;
    for (const BSPSurface& surface : bsp.surfaces)
        soups += surface.surfaceType == 3;
    EXPECT_EQ(soups, 1);
}

std::vector<std::string> ExampleMaps()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR))
        if (entry.path().extension() == ".map")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = fs::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, EngineLoadsExample, ::testing::ValuesIn(ExampleMaps()), TestName);

}  // namespace
