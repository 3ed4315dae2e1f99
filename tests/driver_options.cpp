// Both programs' command lines: the options, what each changes and what
// it leaves alone, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// The copy gets its own name, so tests can use different examples and still pass a short fixed
// name such as m.map on the command line.
void CopyExample(const TempDir& dir, const std::string& example, const std::string& as)
{
    std::string text;
    ASSERT_TRUE(ReadFile(std::string(EXAMPLES_DIR) + "/" + example, text));
    ASSERT_TRUE(WriteFile(dir.File(as), text));
}

// The messages of a log file without their time stamps.
std::vector<std::string> LogMessages(const std::string& path)
{
    std::vector<std::string> messages;
    for (const std::string& line : Lines(FileBytes(path)))
        messages.push_back(line.size() > 25 ? line.substr(25) : "");
    return messages;
}

// Printed after the reason on every refusal, so the two constants have to follow the programs'
// text to the letter.
const char* const kOrvaltUsage = "Usage: orvalt [OPTIONS] MAP\nTry 'orvalt --help' for the options.\n";
const char* const kPelmistUsage = "Usage: pelmist [OPTIONS] BSP\nTry 'pelmist --help' for the options.\n";

}  // namespace

TEST(Options, RefusedCommandLinesSayWhyAndTouchNothing)
{
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {ORVALT_EXE, {}, "no file name given"},
        {ORVALT_EXE, {"a.map", "b.map"}, "one file at a time, but b.map follows a.map"},
        {ORVALT_EXE, {"a.map", "-v"}, "one file at a time, but -v follows a.map"},
        {ORVALT_EXE, {"-x", "a.map"}, "unknown option -x"},
        {ORVALT_EXE, {"--helps"}, "unknown option --helps"},
        {ORVALT_EXE, {"--threads", "2", "a.map"}, "unknown option --threads"},
        {ORVALT_EXE, {"--fast", "a.map"}, "unknown option --fast"},
        {ORVALT_EXE, {"a.map", "--game"}, "one file at a time, but --game follows a.map"},
        {ORVALT_EXE, {"--game"}, "option --game needs a value (DIR)"},
        {ORVALT_EXE, {"--quiet=yes", "a.map"}, "option --quiet takes no value"},
        {ORVALT_EXE, {"-q"}, "no file name given"},
        {PELMIST_EXE, {}, "no file name given"},
        {PELMIST_EXE, {"a.bsp", "b.bsp"}, "one file at a time, but b.bsp follows a.bsp"},
        {PELMIST_EXE, {"--game", "g", "a.bsp"}, "unknown option --game"},
        {PELMIST_EXE, {"--threads"}, "option --threads needs a value (N)"},
        {PELMIST_EXE, {"--threads", "0", "a.bsp"}, "--threads takes a whole number from 1 to 8, not \"0\""},
        {PELMIST_EXE, {"--threads", "9", "a.bsp"}, "--threads takes a whole number from 1 to 8, not \"9\""},
        {PELMIST_EXE, {"--threads=two", "a.bsp"}, "--threads takes a whole number from 1 to 8, not \"two\""},
        {PELMIST_EXE, {"--threads=", "a.bsp"}, "--threads takes a whole number from 1 to 8, not \"\""},
        {PELMIST_EXE, {"--log-dir"}, "option --log-dir needs a value (DIR)"},
    };
    for (const Case& c : cases) {
        // Compared as strings, by content, because comparing two char pointers would only compare
        // addresses.
        const bool orvalt = std::string(c.exe) == ORVALT_EXE;
        // The first case has no arguments, so args[0] may be read only after the empty check.
        SCOPED_TRACE((orvalt ? "orvalt" : "pelmist") + std::string(" ") + (c.args.empty() ? "" : c.args[0]));
        // The folder stays empty and the maps named in the cases do not exist in it. Getting the
        // refusal instead of a message about a missing file shows that the command line is judged
        // first.
        TempDir dir;
        const RunResult r = RunProgram(c.exe, c.args, dir.path);
        EXPECT_EQ(r.exitCode, 1);
        // The whole output is compared. With no arguments orvalt has to print "orvalt: no file
        // name given." and then its two usage lines, nothing more.
        EXPECT_EQ(r.output, std::string(orvalt ? "orvalt: " : "pelmist: ") + c.why + ".\n" +
                                (orvalt ? kOrvaltUsage : kPelmistUsage));
        EXPECT_TRUE(fs::is_empty(dir.path)) << "no log files for a refused command line";
    }
}

TEST(Options, HelpAndVersionAnswerWithoutAFile)
{
    // The end of both help texts, kept once because the programs share these options. A new shared
    // option goes here, while one that belongs to a single program goes into its own text below.
    const std::string common = "  -q, --quiet     only warnings and errors on the console;\n"
                               "                  the log files keep everything\n"
                               "  -v, --verbose   also the details of each stage on the console\n"
                               "  --log-dir DIR   where log.txt and server_log.txt go (default: the current folder)\n"
                               "  --no-log        write no log files\n"
                               "  -h, --help      print this help and exit\n"
                               "  --version       print the version and exit\n";
    const std::string orvaltHelp =
        "Usage: orvalt [OPTIONS] MAP\n"
        "Reads a .map file of entities and brushes and compiles it into a portal\n"
        "file (.prt) and a BSP file (.bsp) written next to it under the same name.\n\nOptions:\n"
        "  --game DIR      game folder whose scripts/*.shader and *.pk3 say what each\n"
        "                  texture is; repeatable, later folders win\n" +
        common;
    const std::string pelmistHelp =
        "Usage: pelmist [OPTIONS] BSP\n"
        "Reads a .bsp file and the portal file (.prt) beside it and writes the\n"
        "visibility between the map's clusters into the .bsp file.\n\nOptions:\n"
        "  --threads N     run on N threads, 1 to 8 (default: one for each of the first\n"
        "                  eight processors this process may run on)\n"
        "  --fast          rows from the basic flood alone: sound but generous, for a\n"
        "                  quick test compile\n" +
        common;
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {ORVALT_EXE, {"--help"}, orvaltHelp},
        {ORVALT_EXE, {"-h"}, orvaltHelp},
        {ORVALT_EXE, {"-q", "--help", "a.map"}, orvaltHelp},
        {ORVALT_EXE, {"--version"}, "orvalt 1.0.0\n"},
        {PELMIST_EXE, {"--help"}, pelmistHelp},
        {PELMIST_EXE, {"--threads", "2", "-h"}, pelmistHelp},
        {PELMIST_EXE, {"--version"}, "pelmist 1.0.0\n"},
    };
    for (const Case& c : cases) {
        // Safe to read without a check because every case here has at least one argument.
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        const RunResult r = RunProgram(c.exe, c.args, dir.path);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, c.output);
        EXPECT_TRUE(fs::is_empty(dir.path)) << "no log files for a question";
    }
}

// The console options change only the console; the log files keep every
// line, details included, and no output byte moves.
TEST(Options, ConsoleOptionsChangeOnlyTheConsole)
{
    struct Run {
        std::vector<std::string> options;
        // Each run keeps its folder for as long as the array lives. The second loop needs that,
        // since it compares every run's files with those of runs[0].
        TempDir dir;
        RunResult orvalt, pelmist;
    } runs[] = {
        {{}, {}, {}, {}},
        {{"-q"}, {}, {}, {}},
        {{"--quiet"}, {}, {}, {}},
        {{"-v"}, {}, {}, {}},
        {{"--verbose"}, {}, {}, {}},
        {{"-v", "-q"}, {}, {}, {}},  // the later one wins
    };
    for (Run& run : runs) {
        CopyExample(run.dir, "brush_entities.map", "m.map");
        std::vector<std::string> args = run.options;
        args.push_back("m.map");
        // The compiler has to go first: it writes the m.bsp and m.prt that pelmist then reads.
        // Both run in the same folder with the same options, so their messages end up in one
        // log.txt.
        run.orvalt = RunProgram(ORVALT_EXE, args, run.dir.path);
        args.back() = "m.bsp";
        run.pelmist = RunProgram(PELMIST_EXE, args, run.dir.path);
        ASSERT_EQ(run.orvalt.exitCode, 0) << run.orvalt.output;
        ASSERT_EQ(run.pelmist.exitCode, 0) << run.pelmist.output;
    }
    // The first run has no options, so its console is the baseline for all the others.
    const std::vector<std::string> plain = LinesWithoutSummary(runs[0].orvalt.output);
    // The lines a verbose console adds for this map. Submodels are numbered on their own, apart
    // from the entities: *3 belongs to entity 4.
    const std::vector<std::string> details = {"   6 faces on submodel *1 (entity 1, func_door).",
                                              "   6 faces on submodel *2 (entity 2, func_button).",
                                              "  12 faces on submodel *3 (entity 4, func_wall)."};
    std::vector<std::string> verbose = plain;
    const auto submodels = std::find(verbose.begin(), verbose.end(), "Compiling submodels...");
    // Must stop the test here, because going one past end() in the insert below would be
    // undefined.
    ASSERT_NE(submodels, verbose.end());
    // The details belong right behind the stage's heading, so the verbose text is the plain one
    // with these lines put in at that point.
    verbose.insert(submodels + 1, details.begin(), details.end());
    for (const Run& run : runs) {
        SCOPED_TRACE(run.options.empty() ? "default" : run.options.back());
        // The last option decides. A "q" occurs in -q and --quiet but not in -v or --verbose, so
        // the run with -v and then -q counts as quiet.
        const bool quiet = !run.options.empty() && run.options.back().find('q') != std::string::npos;
        const bool loud = !run.options.empty() && !quiet;
        if (quiet) {
            // Nothing at all is expected, not even the summary, since this map gives no warnings.
            EXPECT_EQ(run.orvalt.output, "");
            EXPECT_EQ(run.pelmist.output, "");
        } else {
            EXPECT_EQ(LinesWithoutSummary(run.orvalt.output), loud ? verbose : plain);
            // One line more than the expected text, which is the summary; the next check wants it
            // last.
            EXPECT_EQ(Lines(run.orvalt.output).size(), (loud ? verbose : plain).size() + 1);
            EXPECT_TRUE(IsRunSummary(Lines(run.orvalt.output).back()));
            EXPECT_TRUE(IsRunSummary(Lines(run.pelmist.output).back()));
        }
        // The files get everything, whatever the console shows.
        std::vector<std::string> logged = LogMessages(run.dir.File("log.txt"));
        std::vector<std::string> kept;
        for (const std::string& line : logged)
            if (!IsRunSummary(line))
                kept.push_back(line);
        // The expected log is the compiler's verbose text followed by pelmist's lines, in the
        // order the programs ran. It is the same for every run, the quiet ones included.
        std::vector<std::string> both = verbose;
        for (const std::string& line : LinesWithoutSummary(runs[0].pelmist.output))
            if (line.rfind("Thread pool running ", 0) != 0 && line.rfind("Visibility computation took ", 0) != 0)
                both.push_back(line);
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [](const std::string& line) {
                                      return line.rfind("Thread pool running ", 0) == 0 ||
                                             line.rfind("Visibility computation took ", 0) == 0;
                                  }),
                   kept.end());
        EXPECT_EQ(kept, both);
        // Makes sure the lines filtered out were really there: a summary from each program, one
        // pool line and one time line, 2 + 1 + 1 = 4. A missing or doubled one would otherwise go
        // unnoticed.
        EXPECT_EQ(logged.size(), kept.size() + 4) << "two summaries, the pool and the time";
        for (const char* output : {"m.prt", "m.bsp"})
            EXPECT_TRUE(FileBytes(run.dir.File(output)) == FileBytes(runs[0].dir.File(output))) << output;
    }
}

TEST(Options, LogFolderNoLogAndGameFolders)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> logFiles;  // where log.txt and server_log.txt are expected
        const char* firstLine;              // of the console
    } cases[] = {
        {"default", {}, {"log.txt", "server_log.txt"}, "orvalt start up."},
        {"--log-dir DIR", {"--log-dir", "logs"}, {"logs/log.txt", "logs/server_log.txt"}, "orvalt start up."},
        {"--log-dir=DIR/", {"--log-dir=logs/"}, {"logs/log.txt", "logs/server_log.txt"}, "orvalt start up."},
        {"--no-log", {"--no-log"}, {}, "orvalt start up."},
        {"--no-log then --log-dir", {"--no-log", "--log-dir", "logs"}, {"logs/log.txt", "logs/server_log.txt"},
         "orvalt start up."},
        // A log that does not open is reported; the compile goes on.
        {"missing log folder", {"--log-dir", "nowhere"}, {}, "Could not open log file nowhere/log.txt for writing."},
        // Taken in order for the texture stage; the outputs stay the same.
        {"--game twice", {"--game", "g1", "--game=g2"}, {"log.txt", "server_log.txt"}, "orvalt start up."},
    };
    // Compiled once without options. Every case is held against its two outputs, because none of
    // these options may change a byte of them.
    TempDir reference;
    CopyExample(reference, "two_rooms.map", "m.map");
    ASSERT_EQ(RunProgram(ORVALT_EXE, {"m.map"}, reference.path).exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CopyExample(dir, "two_rooms.map", "m.map");
        // Made in every case, also where no option names it, so that a log written to the wrong
        // place can succeed and be seen.
        fs::create_directory(dir.File("logs"));
        // Empty game folders: no shader changes a texture.
        fs::create_directory(dir.File("g1"));
        fs::create_directory(dir.File("g2"));
        std::vector<std::string> args = c.options;
        args.push_back("m.map");
        const RunResult r = RunProgram(ORVALT_EXE, args, dir.path);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(Lines(r.output).front(), c.firstLine);
        std::vector<std::string> found;
        // Both places are searched whatever the case expects. The candidates stand in the same
        // order as in logFiles, as the vectors are compared element by element.
        for (const char* candidate : {"log.txt", "server_log.txt", "logs/log.txt", "logs/server_log.txt"})
            if (fs::exists(dir.File(candidate)))
                found.push_back(candidate);
        EXPECT_EQ(found, c.logFiles);
        if (!c.logFiles.empty()) {
            const std::vector<std::string> logged = LogMessages(dir.File(c.logFiles[0]));
            // The summary, and the one submodel's detail line only the files get.
            EXPECT_EQ(LinesWithoutSummary(r.output).size() + 2, logged.size());
        }
        for (const char* output : {"m.prt", "m.bsp"})
            EXPECT_TRUE(FileBytes(dir.File(output)) == FileBytes(reference.File(output))) << output;
    }
}

// Every thread count gives the same rows; --fast gives rows from the
// flood, which hold every cluster the full flow finds and may hold more.
TEST(Options, ThreadsAndFastRows)
{
    TempDir dir;
    CopyExample(dir, "pillar_room.map", "m.map");
    ASSERT_EQ(RunProgram(ORVALT_EXE, {"--no-log", "m.map"}, dir.path).exitCode, 0);
    // pelmist writes its result into the same m.bsp it reads, so the compiler's bytes are kept
    // here and put back before each run. Without that, a later run would start from a file that
    // already holds rows.
    const std::string compiled = FileBytes(dir.File("m.bsp"));
    std::string full;
    // Both ends of the allowed range and one value between them.
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(WriteFile(dir.File("m.bsp"), compiled));
        const RunResult r = RunProgram(PELMIST_EXE, {"--no-log", "--threads", threads, "m.bsp"}, dir.path);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Shows that the option took effect. Equal bytes alone would also come from a program that
        // ignored the count.
        EXPECT_NE(r.output.find(std::string("Thread pool running ") + threads + " threads.\n"), std::string::npos)
            << r.output;
        const std::string bytes = FileBytes(dir.File("m.bsp"));
        // The run with one thread sets the reference, and the runs with two and eight are compared
        // with it.
        if (full.empty())
            full = bytes;
        EXPECT_TRUE(bytes == full);
    }
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), compiled));
    const RunResult fast = RunProgram(PELMIST_EXE, {"--no-log", "--fast", "m.bsp"}, dir.path);
    ASSERT_EQ(fast.exitCode, 0) << fast.output;
    EXPECT_NE(fast.output.find("Visibility Flow skipped: rows from the basic flood alone.\n"), std::string::npos);
    // The heading of the full flow must be missing, so the stage was left out and not merely
    // announced as skipped.
    EXPECT_EQ(fast.output.find("Visibility Flow...\n"), std::string::npos);
    const std::string rows = FileBytes(dir.File("m.bsp"));
    // The lump is the last thing appended in both files, of the same size;
    // the flood's rows hold every bit the flow sets.
    ASSERT_EQ(rows.size(), full.size());
    size_t missed = 0;
    // Starts where the compiler's file ended, so only the bytes added by pelmist are compared.
    for (size_t i = compiled.size(); i < full.size(); ++i) {
        // The casts come first because a plain char may be signed, and a byte such as 0x80 would
        // then widen to a negative int.
        const unsigned char f = static_cast<unsigned char>(full[i]), q = static_cast<unsigned char>(rows[i]);
        // Counts the bits set in the full rows but clear in the fast ones. With f = 0x05 and q =
        // 0x0d nothing is missed, and the extra bit in q is allowed. With q = 0x04 the result is
        // 0x01, one cluster lost.
        missed += static_cast<size_t>(__builtin_popcount(f & ~q & 0xffu));
    }
    EXPECT_EQ(missed, 0u);
}
