// Runs of both programs that must fail plainly, or succeed where a run
// used to look successful, and what each leaves on the disk: a failed run
// keeps the earlier outputs byte for byte and leaves no file of its own.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pelmist_fixtures.h"
#include "support/mapgen.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

std::string Example(const std::string& name)
{
    std::string text;
    EXPECT_TRUE(ReadFile(std::string(EXAMPLES_DIR) + "/" + name, text));
    return text;
}

// Every file below `dir` with its bytes; a link stands for the path it
// holds, a folder for "/".
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status))
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status))
            files[name] = "/";
        else
            files[name] = FileBytes(entry.path().string());
    }
    return files;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files)
{
    std::vector<std::string> names;
    for (const auto& entry : files)
        names.push_back(entry.first);
    return names;
}

// The map's outputs after a good compile, as a failed one must leave them.
struct EarlierOutputs {
    TempDir dir;
    std::map<std::string, std::string> before;

    explicit EarlierOutputs(const std::string& example)
    {
        WriteFile(dir.File("room.map"), Example(example));
        const RunResult r = RunProgram(ORVALT_EXE, {"room.map"}, dir.path);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(FileBytes(dir.File("room.bsp")).substr(0, 4), "IBSP");
        before = Snapshot(dir.path);
        before.erase("log.txt");
        before.erase("server_log.txt");
    }
    // Everything but the map and the log files as it was.
    void ExpectUnchanged() const
    {
        std::map<std::string, std::string> now = Snapshot(dir.path);
        now.erase("log.txt");
        now.erase("server_log.txt");
        now["room.map"] = before.at("room.map");
        EXPECT_EQ(Names(now), Names(before)) << "a file was added or removed";
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name << " changed";
    }
};

// The text with line `n` (from 1) removed, or `insert` put before it.
std::string WithLine(const std::string& text, int n, const char* insert)
{
    size_t at = 0;
    for (int i = 1; i < n; ++i)
        at = text.find('\n', at) + 1;
    if (insert)
        return text.substr(0, at) + insert + text.substr(at);
    return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The ways maps get broken by hand. Each is an error with the file and
// line an editor jumps to, exit 1, nothing written, the earlier outputs
// byte for byte as they were.
TEST(ToolchainFailures, BrokenMapsAreErrorsAtTheirLineAndKeepTheEarlierOutputs)
{
    const std::string rooms = Example("two_rooms.map");
    const std::string curved = Example("curved_room.map");
    // The world's closing brace, before the first point entity.
    const size_t worldEnd = rooms.find("}\n{\n\"classname\" \"info_player_start\"");
    ASSERT_NE(worldEnd, std::string::npos);
    const std::string noEntityBrace = rooms.substr(0, worldEnd) + rooms.substr(worldEnd + 2);
    const int nextEntity = static_cast<int>(std::count(rooms.begin(), rooms.begin() + worldEnd, '\n')) + 1;
    const size_t secondEntity = rooms.find("\n{\n\"classname\"", rooms.find("\"worldspawn\"")) + 1;
    enum Kind { TEXT, FOLDER, FIFO };
    struct Case {
        const char* name;
        const char* example;
        Kind kind;
        std::string text;
        std::vector<std::string> lastLines;  // the end of the console output
    } cases[] = {
        {"missing } of a brush", "two_rooms.map", TEXT, WithLine(rooms, 11, nullptr),
         {"room.map:11: error: the brush that begins at line 4 is not closed before this {"}},
        {"missing } of an entity", "two_rooms.map", TEXT, noEntityBrace,
         {"room.map:" + std::to_string(nextEntity) +
          ": error: the entity that begins at line 2 is not closed before this {"}},
        {"missing } of a patch", "curved_room.map", TEXT, WithLine(curved, 19, nullptr),
         {"room.map:19: error: the patch that begins at line 6 is not closed before this {"}},
        {"stray {", "two_rooms.map", TEXT, WithLine(rooms, 12, "{\n"),
         {"room.map:12: error: stray {: a brush, a patch or a named block must follow it, not {"}},
        {"-1x6 in a side line", "two_rooms.map", TEXT,
         Replaced(rooms, "( -16 -16 -16 ) ( -16 272 -16 )", "( -16 -16 -16 ) ( -1x6 272 -16 )"),
         {"room.map:5: error: expected a number in a brush side, got \"-1x6\""}},
        {"-16.0.5 in a side line", "two_rooms.map", TEXT,
         Replaced(rooms, "( -16 -16 -16 ) ( -16 272 -16 )", "( -16 -16 -16 ) ( -16.0.5 272 -16 )"),
         {"room.map:5: error: expected a number in a brush side, got \"-16.0.5\""}},
        {"6x4 in a key", "two_rooms.map", TEXT, Replaced(rooms, "\"origin\" \"64 64 24\"", "\"origin\" \"64 6x4 24\""),
         {"room.map:95: error: the \"origin\" key needs 3 numbers, got \"64 6x4 24\""}},
        {"cut inside an entity", "two_rooms.map", TEXT, rooms.substr(0, rooms.find("}\n", secondEntity)),
         {"room.map:96: error: end of file inside the entity that begins at line 93"}},
        {"stray token between entities", "two_rooms.map", TEXT,
         rooms.substr(0, secondEntity) + "stray\n" + rooms.substr(secondEntity),
         {"room.map:" + std::to_string(nextEntity + 1) + ": error: expected { to begin an entity, got \"stray\""}},
        {"empty file", "two_rooms.map", TEXT, "", {"room.map:1: error: the map has no entities"}},
        {"a folder", "two_rooms.map", FOLDER, "", {"room.map is not a regular file."}},
        {"a FIFO", "two_rooms.map", FIFO, "", {"room.map is not a regular file."}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlierOutputs earlier(c.example);
        const std::string map = earlier.dir.File("room.map");
        if (c.kind == TEXT) {
            ASSERT_TRUE(WriteFile(map, c.text));
            c.lastLines.push_back("Compilation failed...");
        } else {
            fs::remove(map);
            if (c.kind == FOLDER)
                fs::create_directory(map);
            else
                ASSERT_EQ(mkfifo(map.c_str(), 0644), 0) << std::strerror(errno);
        }
        const RunResult r = RunProgram(ORVALT_EXE, {"room.map"}, earlier.dir.path);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        std::string tail;
        for (const std::string& line : c.lastLines)
            tail += line + "\n";
        ASSERT_GE(r.output.size(), tail.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
        EXPECT_EQ(r.output.find("Saving"), std::string::npos) << r.output;
        if (c.kind != TEXT)
            fs::remove(map);  // a FIFO must not be read by the snapshot
        earlier.ExpectUnchanged();
    }
}

// A folder of its own on a file system of `bytes`, unmounted by the
// destructor; `error` says why when it cannot be mounted.
struct SmallFileSystem {
    TempDir dir;
    bool mounted = false;
    std::string error;

    explicit SmallFileSystem(size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted)
            error = std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (mounted)
            umount2(dir.path.c_str(), MNT_DETACH);
    }
};

size_t Pages(size_t bytes) { return (bytes + 4095) / 4096 * 4096; }

TEST(ToolchainFailures, FullFileSystemKeepsTheEarlierPairByteForByte)
{
    // The new map's outputs, compiled where there is room, give the sizes.
    const std::string map = Example("two_rooms.map");
    TempDir roomy;
    WriteFile(roomy.File("room.map"), map);
    ASSERT_EQ(RunProgram(ORVALT_EXE, {"room.map"}, roomy.path).exitCode, 0);
    const size_t newPrt = FileBytes(roomy.File("room.prt")).size();
    const size_t newBsp = FileBytes(roomy.File("room.bsp")).size();

    // An earlier pair of another map, and room for the new portal file but
    // not for the new BSP file beside it.
    TempDir other;
    WriteFile(other.File("room.map"), Example("closed_room.map"));
    ASSERT_EQ(RunProgram(ORVALT_EXE, {"room.map"}, other.path).exitCode, 0);
    const std::string oldPrt = FileBytes(other.File("room.prt"));
    const std::string oldBsp = FileBytes(other.File("room.bsp"));
    ASSERT_GT(newBsp, 2 * 4096u);
    const size_t size = Pages(map.size()) + Pages(oldPrt.size()) + Pages(oldBsp.size()) + Pages(newPrt) + newBsp / 2;

    SmallFileSystem disk(size);
    if (!disk.mounted)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << disk.error
                     << "; mounting needs root or CAP_SYS_ADMIN), so a full file system cannot be shown";
    ASSERT_TRUE(WriteFile(disk.dir.File("room.map"), map));
    ASSERT_TRUE(WriteFile(disk.dir.File("room.prt"), oldPrt));
    ASSERT_TRUE(WriteFile(disk.dir.File("room.bsp"), oldBsp));

    // Run from elsewhere, so that the log files take no room on the disk.
    TempDir work;
    const RunResult r = RunProgram(ORVALT_EXE, {disk.dir.File("room.map")}, work.path);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("room.bsp write error."), std::string::npos) << r.output;
    EXPECT_TRUE(FileBytes(disk.dir.File("room.prt")) == oldPrt) << "the earlier portal file changed";
    EXPECT_TRUE(FileBytes(disk.dir.File("room.bsp")) == oldBsp) << "the earlier BSP file changed";
    EXPECT_EQ(Names(Snapshot(disk.dir.path)), (std::vector<std::string>{"room.bsp", "room.map", "room.prt"}))
        << "a temporary file was left behind";
}

// Opening a FIFO for reading waits for a writer; an input that is no
// regular file must be refused at once, like a missing one.
TEST(ToolchainFailures, InputsThatAreNoRegularFilesAreRefusedAtOnce)
{
    struct Case {
        const char* exe;
        const char* fifo;  // the input made a FIFO
        const char* argument;
        const char* message;
    } cases[] = {
        {PELMIST_EXE, "m.prt", "m.bsp", "m.prt is not a regular file.\n"},
        {PELMIST_EXE, "m.bsp", "m.bsp", "m.bsp is not a regular file.\n"},
        {ORVALT_EXE, "m.map", "m.map", "m.map is not a regular file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        TempDir dir;
        ASSERT_TRUE(WriteFile(dir.File("m.bsp"), MakeBspFile(3)));
        ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile({AxisPolygon(0, 1, 0, 64.0f, 0, 0, 64, 64)})));
        const std::string before = FileBytes(dir.File("m.bsp"));
        fs::remove(dir.File(c.fifo));
        ASSERT_EQ(mkfifo(dir.File(c.fifo).c_str(), 0644), 0) << std::strerror(errno);

        const auto start = std::chrono::steady_clock::now();
        RunningProgram run;
        ASSERT_TRUE(StartProgram(run, c.exe, {c.argument}, dir.path));
        // A hanging program is killed after a while rather than hanging
        // the test; it must have ended long before.
        WaitForOutput(run, "\n\n\n never printed", 5.0);
        EndProgram(run, SIGKILL);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(WIFEXITED(run.status)) << "killed after " << seconds << " s:\n" << run.text;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.text;
        EXPECT_LT(seconds, 1.0);
        EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
        if (std::string(c.fifo) != "m.bsp") {
            EXPECT_TRUE(FileBytes(dir.File("m.bsp")) == before) << "the .bsp changed";
        }
    }
}

// An output that is a symbolic link is written at its target, and the
// link stays a link (a library of maps linked into a game folder).
TEST(ToolchainFailures, LinkedOutputsAreWrittenAtTheirTargets)
{
    TempDir dir;
    fs::create_directories(dir.File("game/maps"));
    fs::create_directories(dir.File("work"));
    ASSERT_TRUE(WriteFile(dir.File("work/room.map"), Example("two_rooms.map")));
    ASSERT_TRUE(WriteFile(dir.File("game/maps/room.bsp"), "an older build"));
    ASSERT_TRUE(WriteFile(dir.File("game/maps/room.prt"), "an older build"));
    // One link relative to its folder, one absolute.
    fs::create_symlink("../game/maps/room.bsp", dir.File("work/room.bsp"));
    fs::create_symlink(dir.File("game/maps/room.prt"), dir.File("work/room.prt"));

    const RunResult compiled = RunProgram(ORVALT_EXE, {"room.map"}, dir.File("work"));
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
    EXPECT_TRUE(fs::is_symlink(dir.File("work/room.bsp")));
    EXPECT_TRUE(fs::is_symlink(dir.File("work/room.prt")));
    const std::string bsp = FileBytes(dir.File("game/maps/room.bsp"));
    EXPECT_EQ(bsp.substr(0, 4), "IBSP");
    EXPECT_EQ(FileBytes(dir.File("game/maps/room.prt")).substr(0, 4), "BPRT");

    const RunResult visible = RunProgram(PELMIST_EXE, {"room.bsp"}, dir.File("work"));
    ASSERT_EQ(visible.exitCode, 0) << visible.output;
    EXPECT_TRUE(fs::is_symlink(dir.File("work/room.bsp")));
    const std::string withVisibility = FileBytes(dir.File("game/maps/room.bsp"));
    EXPECT_GT(withVisibility.size(), bsp.size());
    // Nothing but the links and the two log files beside the map, no
    // temporary left at either end.
    EXPECT_EQ(Names(Snapshot(dir.path)),
              (std::vector<std::string>{"game", "game/maps", "game/maps/room.bsp", "game/maps/room.prt", "work",
                                        "work/log.txt", "work/room.bsp", "work/room.map", "work/room.prt",
                                        "work/server_log.txt"}));
}

// A .bsp of `leafs` leaf records and no portals, its leaf lump a hole
// that takes no disk space.
void WriteLeafOnlyBsp(const std::string& path, int32_t leafs)
{
    const std::string header = MakeBspFile(0);
    BSPHeader h;
    std::memcpy(&h, header.data(), sizeof h);
    const int64_t leafBytes = static_cast<int64_t>(leafs) * 48;
    h.lumps[LUMP_LEAFS] = BSPLumpEntry{BSP_HEADER_SIZE, static_cast<int32_t>(leafBytes)};
    for (int i = LUMP_LEAFS + 1; i < BSP_LUMP_COUNT; ++i)
        h.lumps[i] = BSPLumpEntry{static_cast<int32_t>(BSP_HEADER_SIZE + leafBytes), 0};
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    ASSERT_TRUE(WriteFile(path, bytes));
    fs::resize_file(path, static_cast<uintmax_t>(BSP_HEADER_SIZE + leafBytes));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A visibility lump that cannot be written, or phases that cannot get
// their memory, fail before any phase starts, with the .bsp untouched.
TEST(ToolchainFailures, SizesAreCheckedBeforeAnyWork)
{
    struct Case {
        const char* name;
        int32_t leafs;
        int64_t addressSpace;  // RLIMIT_AS for pelmist, or -1
        const char* message;
        const char* messageEnd;  // the message's end, behind a machine-dependent part
    } cases[] = {
        // 300,000 rows of 37,500 bytes: no 32-bit lump length holds them,
        // on any machine.
        {"lump past 32 bits", 300000, -1,
         "LoadVisInput: the visibility of 300000 clusters takes 11250000008 bytes, more than a BSP file can hold.\n",
         ""},
        // 60,000 rows of 7,500 bytes: 450 MB where the process may have 256.
        {"rows past the memory", 60000, 256 << 20,
         "LoadVisInput: 60000 clusters and 0 portals need ", " MB of memory, more than the 256 MB this machine gives.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.addressSpace >= 0 && kAddressSanitizer) {
            std::printf("[ SKIPPED  ] %s: the address sanitizer's shadow memory does not fit an address space limit\n",
                        c.name);
            continue;
        }
        TempDir dir;
        WriteLeafOnlyBsp(dir.File("m.bsp"), c.leafs);
        ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile({})));
        const std::string before = FileBytes(dir.File("m.bsp"));
        RunLimits limits;
        limits.addressSpaceLimit = c.addressSpace;
        const RunResult r = RunProgram(PELMIST_EXE, {"m.bsp"}, dir.path, limits);
        ASSERT_NE(r.exitCode, 126) << "cannot set the limit here";
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const size_t at = r.output.find(c.message);
        EXPECT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.messageEnd, at), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Allocation and infront Precomputation..."), std::string::npos) << r.output;
        EXPECT_TRUE(FileBytes(dir.File("m.bsp")) == before) << "the .bsp changed";
        EXPECT_EQ(Names(Snapshot(dir.path)), (std::vector<std::string>{"log.txt", "m.bsp", "m.prt", "server_log.txt"}));
    }
}

// What was logged before a run is ended by SIGINT or SIGTERM is in the
// log files and in the console read through a pipe.
TEST(ToolchainFailures, InterruptedRunKeepsWhatItLogged)
{
    CellGridOptions o;
    o.nx = 24, o.ny = 24, o.nz = 4, o.seed = 5, o.openChance = 0.95, o.doorwayChance = 0.2;
    int32_t C = 0;
    const std::vector<PrtRecord> records = GenerateCellGrid(o, C);
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        ASSERT_TRUE(WriteFile(dir.File("m.bsp"), MakeBspFile(C)));
        ASSERT_TRUE(WriteFile(dir.File("m.prt"), MakePortalFile(records)));
        const std::string before = FileBytes(dir.File("m.bsp"));
        RunningProgram run;
        ASSERT_TRUE(StartProgram(run, PELMIST_EXE, {"m.bsp"}, dir.path));
        ASSERT_TRUE(WaitForOutput(run, "Basic Flood...\n", 60.0)) << run.text;
        EndProgram(run, signal);
        if (!WIFSIGNALED(run.status)) {
            std::printf("[ SKIPPED  ] the run ended before the signal reached it\n");
            continue;
        }
        const std::vector<std::string> lines = {"pelmist start up", "Reading " + std::to_string(records.size()) +
                                                                        " portals from m.prt.",
                                                "Allocation and infront Precomputation...", "Basic Flood..."};
        // The console gets each line first: the last one seen may have
        // been cut off on its way to the files, every earlier one not.
        const std::string log = FileBytes(dir.File("log.txt"));
        size_t at = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(run.text.find(lines[i] + "\n"), std::string::npos) << lines[i] << "\n" << run.text;
            if (i + 1 == lines.size())
                break;
            // Each file line is a 24-character time stamp, a blank, the message.
            at = log.find(" " + lines[i] + "\n", at);
            EXPECT_NE(at, std::string::npos) << lines[i] << "\n" << log;
        }
        EXPECT_TRUE(FileBytes(dir.File("m.bsp")) == before) << "the .bsp changed";
    }
}

}  // namespace
