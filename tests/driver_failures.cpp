// Runs of both programs that must fail plainly, or succeed where a run
// used to look successful, and what each leaves on the disk: a failed run
// keeps the earlier outputs byte for byte and leaves no file of its own.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path)
{
    std::string bytes;
    ReadFile(path, bytes);
    return bytes;
}

std::string Example(const std::string& name)
{
    std::string text;
    EXPECT_TRUE(ReadFile(std::string(EXAMPLES_DIR) + "/" + name, text));
    return text;
}

// Every file below `dir` with its bytes; a link stands for the text it holds.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = Read(entry.path().string());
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
        EXPECT_EQ(Read(dir.File("room.bsp")).substr(0, 4), "IBSP");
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

TEST(ToolchainFailures, MapWithASyntaxErrorOrEmptyKeepsTheEarlierOutputs)
{
    const std::string good = Example("brush_entities.map");
    // The brush entity's last brush, cut before its closing braces.
    const size_t lastBrushEnd = good.rfind("}\n}\n{\n\"classname\" \"info_player_start\"");
    ASSERT_NE(lastBrushEnd, std::string::npos);
    const size_t secondEntity = good.find("\n{\n\"classname\"", good.find("\"worldspawn\"")) + 1;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lastLines;  // the end of the console output
    } cases[] = {
        {"cut inside the last brush entity",
         good.substr(0, lastBrushEnd),
         {"ParseMapEntity: Unexpected end of file inside entity.", "Compilation failed..."}},
        {"stray token between entities",
         good.substr(0, secondEntity) + "stray\n" + good.substr(secondEntity),
         {"ParseMapEntity: Expected {, but got stray", "", "Compilation failed..."}},
        {"empty map", "", {"File room.map is empty."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlierOutputs earlier("brush_entities.map");
        ASSERT_TRUE(WriteFile(earlier.dir.File("room.map"), c.text));
        const RunResult r = RunProgram(ORVALT_EXE, {"room.map"}, earlier.dir.path);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        std::string tail;
        for (const std::string& line : c.lastLines)
            tail += line + "\n";
        ASSERT_GE(r.output.size(), tail.size());
        EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
        EXPECT_EQ(r.output.find("Saving"), std::string::npos) << r.output;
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
    const size_t newPrt = Read(roomy.File("room.prt")).size();
    const size_t newBsp = Read(roomy.File("room.bsp")).size();

    // An earlier pair of another map, and room for the new portal file but
    // not for the new BSP file beside it.
    TempDir other;
    WriteFile(other.File("room.map"), Example("closed_room.map"));
    ASSERT_EQ(RunProgram(ORVALT_EXE, {"room.map"}, other.path).exitCode, 0);
    const std::string oldPrt = Read(other.File("room.prt"));
    const std::string oldBsp = Read(other.File("room.bsp"));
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
    EXPECT_TRUE(Read(disk.dir.File("room.prt")) == oldPrt) << "the earlier portal file changed";
    EXPECT_TRUE(Read(disk.dir.File("room.bsp")) == oldBsp) << "the earlier BSP file changed";
    EXPECT_EQ(Names(Snapshot(disk.dir.path)), (std::vector<std::string>{"room.bsp", "room.map", "room.prt"}))
        << "a temporary file was left behind";
}

TEST(ToolchainFailures, HelpAndVersionInsteadOfAFileName)
{
    struct Case {
        const char* exe;
        const char* argument;
        const char* output;
    } cases[] = {
        {ORVALT_EXE, "--help",
         "Usage: orvalt [filename]\n"
         "Reads a .map file of entities and brushes and compiles it into a portal\n"
         "file (.prt) and a BSP file (.bsp) written next to it under the same name.\n"},
        {ORVALT_EXE, "--version", "orvalt 1.0.0\n"},
        {PELMIST_EXE, "--help",
         "Usage: pelmist [filename]\n"
         "Reads a .bsp file and the portal file (.prt) beside it and writes the\n"
         "visibility between the map's clusters into the .bsp file.\n"},
        {PELMIST_EXE, "--version", "pelmist 1.0.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exe) + " " + c.argument);
        TempDir dir;
        const RunResult r = RunProgram(c.exe, {c.argument}, dir.path);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, c.output);
        EXPECT_TRUE(fs::is_empty(dir.path)) << "no log files for a question";
        if (std::string(c.argument) == "--help") {
            const RunResult h = RunProgram(c.exe, {"-h"}, dir.path);
            EXPECT_EQ(h.exitCode, 0);
            EXPECT_EQ(h.output, c.output);
        }
    }
    // Any other argument is still a file name.
    TempDir dir;
    const RunResult r = RunProgram(ORVALT_EXE, {"--helps"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "orvalt start up.\nFile --helps not found!.\n");
}

}  // namespace
