/*
 * Runs the map compiler as a separate program in temporary folders and checks what a user would
 * see: exit code, console text, log files and the files left behind. A test puts its input into a
 * fresh TempDir, starts ORVALT_EXE with that folder as the last argument, and compares the results
 * afterwards. Map names are passed relative to the folder, so the expected messages hold no
 * temporary path. The cases run from input that cannot be compiled, through a log or output that
 * cannot be opened, to compiles that succeed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    // Goes into subfolders and lists the folders as well: a map at maps/room.map gives two names,
    // "maps" and "maps/room.map". Tests that count files have to allow for that.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(entry.path(), dir).string());
    return names;
}

// Each log file line is a 24-character ctime stamp, a blank, the message.
void ExpectLogLines(const std::string& text, const std::vector<std::string>& messages)
{
    std::vector<std::string> lines = Lines(text);
    // The counts must agree before the loop, which uses one index for both vectors.
    ASSERT_EQ(lines.size(), messages.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Guards the fixed positions below and substr(25), which throws on a shorter line. A line
        // of exactly 25 characters passes as an empty message.
        ASSERT_GE(lines[i].size(), 25u);
        EXPECT_EQ(lines[i][24], ' ');
        EXPECT_EQ(lines[i][3], ' ');  // "Www Mmm dd hh:mm:ss yyyy"
        EXPECT_EQ(lines[i][13], ':');
        EXPECT_EQ(lines[i].substr(25), messages[i]);
    }
}

std::string CopyExample(const TempDir& dir, const std::string& example, const std::string& as)
{
    std::string text;
    EXPECT_TRUE(ReadFile(std::string(EXAMPLES_DIR) + "/" + example, text));
    // Lets a test name a map in a folder that does not exist yet, such as maps/room.map. For a
    // plain name the parent is already there and nothing happens.
    std::filesystem::create_directories(std::filesystem::path(dir.File(as)).parent_path());
    EXPECT_TRUE(WriteFile(dir.File(as), text));
    return as;
}

TEST(FrontendMain, MissingOrEmptyMapWritesNothing)
{
    struct Case {
        const char* name;
        const char* contents;  // nullptr: no such file
        const char* output;
    } cases[] = {
        {"missing.map", nullptr, "orvalt start up.\nFile missing.map not found!.\n"},
        {"empty.map", "", "orvalt start up.\nempty.map:1: error: the map has no entities\nCompilation failed...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A null pointer means no file is made, while "" makes an empty one. The two end in
        // different messages.
        if (c.contents)
            WriteFile(dir.File(c.name), c.contents);
        RunResult r = RunProgram(ORVALT_EXE, {c.name}, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, c.output);
        // The logs are written even when the compile fails, but neither a .bsp nor a .prt may
        // appear.
        std::set<std::string> expected = {"log.txt", "server_log.txt"};
        if (c.contents)
            expected.insert(c.name);
        EXPECT_EQ(FilesIn(dir.path), expected);
    }
    // A directory is no map either.
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder.map"));
    RunResult r = RunProgram(ORVALT_EXE, {"folder.map"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "orvalt start up.\nfolder.map is not a regular file.\n");
}

TEST(FrontendMain, UnopenableServerLogDoesNotStopTheRun)
{
    // A directory of that name cannot be opened for appending, even by
    // root, for whom a read-only file would still be writable.
    TempDir dir;
    std::filesystem::create_directory(dir.File("server_log.txt"));
    RunResult r = RunProgram(ORVALT_EXE, {"missing.map"}, dir.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output,
              "Could not open log file server_log.txt for writing.\n"
              "orvalt start up.\n"
              "File missing.map not found!.\n");
    // The failure to open one log is itself recorded in the other, ahead of the start line, in the
    // same order as on the console.
    ExpectLogLines(FileBytes(dir.File("log.txt")),
                   {"Could not open log file server_log.txt for writing.", "orvalt start up.", "File missing.map not found!."});
}

TEST(FrontendMain, CompiledMapWritesBothFilesNextToIt)
{
    struct Case {
        const char* example;
        const char* argument;
        const char* bsp;
        const char* prt;
    } cases[] = {
        {"closed_room.map", "maps/room.map", "maps/room.bsp", "maps/room.prt"},
        // Only the last path component loses its extension.
        {"closed_room.map", "a.b/room", "a.b/room.bsp", "a.b/room.prt"},
        // A leaking map is still compiled and written.
        {"open_room.map", "open.map", "open.bsp", "open.prt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        TempDir dir;
        CopyExample(dir, c.example, c.argument);
        RunResult r = RunProgram(ORVALT_EXE, {c.argument}, dir.path);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(r.output.rfind("orvalt start up.\n", 0), 0u);
        EXPECT_EQ(FileBytes(dir.File(c.bsp)).substr(0, 4), "IBSP");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(c.prt)));
        // A leak leaves its trail beside them.
        const bool leaks = std::string(c.example) == "open_room.map";
        std::set<std::string> files = FilesIn(dir.path);
        // Five files are the map, the .bsp, the .prt and two logs. A path with a slash adds its
        // folder and a leak adds the trail: maps/room.map gives 5 + 1 + 0 = 6, open.map 5 + 0 + 1
        // = 6.
        EXPECT_EQ(files.size(), 5u + (std::string(c.argument).find('/') != std::string::npos ? 1u : 0u) + leaks)
            << r.output;
        EXPECT_EQ(files.count("open.lin"), leaks ? 1u : 0u);
    }
}

TEST(FrontendMain, FailedWriteOrCompileExitsWithOne)
{
    // An output name taken by a directory cannot be written.
    for (const char* blocked : {"room.bsp", "room.prt"}) {
        SCOPED_TRACE(blocked);
        TempDir dir;
        CopyExample(dir, "closed_room.map", "room.map");
        std::filesystem::create_directory(dir.File(blocked));
        RunResult r = RunProgram(ORVALT_EXE, {"room.map"}, dir.path);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        // The folder in the way must not be replaced by the output.
        EXPECT_TRUE(std::filesystem::is_directory(dir.File(blocked)));
    }
    // Parsed but not compilable: no entities, nothing written.
    TempDir dir;
    WriteFile(dir.File("bare.map"), "// only a comment\n");
    RunResult r = RunProgram(ORVALT_EXE, {"bare.map"}, dir.path);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("bare.bsp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("bare.prt")));
}

}  // namespace
