/*
 * Drives Print on Log objects that hold temporary streams, on files opened by name, on a Context's
 * log and through the orvalt program. Console text, taken from a LogCapture, an observer callback
 * or the program's output, must be the message and a newline. File text is read back and goes to
 * ExpectStampedLine, which wants a time stamp in front of the same text. Streams are set before
 * Print is called, because a file that is not open yet gets nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/context.h"
#include "common/log.h"
#include "support/logcapture.h"
#include "support/testutil.h"

namespace {

std::string ReadStream(FILE* f)
{
    // A stream open for update may not go straight from writing to reading. The flush and the
    // rewind allow the switch, and reading starts at the first byte.
    fflush(f);
    rewind(f);
    std::string s;
    char buffer[512];
    size_t n;
    // The last block is usually short, so `n` and not the buffer size says how much to append;
    // zero bytes are kept as well.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    return s;
}

// `n` must not be negative: the cast would turn it into a huge size.
std::string Count(int n, char c) { return std::string(static_cast<size_t>(n), c); }

// Matches a whole file line: ctime's first 24 characters, a blank, `text`.
void ExpectStampedLine(const std::string& line, const std::string& text)
{
    // The size comes first because the loop indexes the line without a check of its own. A failed
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(line.size(), LOG_PREFIX_LENGTH + text.size());
    // "Wed Jun 30 21:49:08 1993 ": A upper, a lower, 9 digit, _ digit or blank.
    const char* shape = "Aaa Aaa _9 99:99:99 9999 ";
    // `shape` needs a character for each prefix position. Its '_' is the day's first digit, which
    // ctime pads with a blank, as in "Jul  4".
    for (int i = 0; i < LOG_PREFIX_LENGTH; ++i) {
        char c = line[static_cast<size_t>(i)];
        bool ok = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                  : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                  : shape[i] == '9' ? (c >= '0' && c <= '9')
                  : shape[i] == '_' ? (c == ' ' || (c >= '0' && c <= '9'))
                                    : c == shape[i];
        EXPECT_TRUE(ok) << "stamp character " << i << " in: " << line;
    }
    EXPECT_EQ(line.substr(LOG_PREFIX_LENGTH), text);
}

}  // namespace

// A path is the user's: however long, the line keeps all of it, in every
// destination, around the length where the stack buffer ends too.
TEST(LogPrint, MessagesAreNeverCut)
{
    for (int length : {0, 1, 229, 230, 231, 510, 511, 512, 513, 5000, 100000}) {
        SCOPED_TRACE(length);
        Log log;
        log.logFile = tmpfile();
        log.serverLogFile = tmpfile();
        ASSERT_TRUE(log.logFile && log.serverLogFile);
        LogCapture console(log);
        // END makes a lost tail visible, which a run of equal characters would show by its length
        // alone. Length 0 still prints three characters.
        const std::string message = Count(length, 'x') + "END";
        log.Print(LOG_ALL, "%s", message.c_str());
        EXPECT_EQ(console.text, message + "\n");
        ExpectStampedLine(ReadStream(log.logFile), message + "\n");
        ExpectStampedLine(ReadStream(log.serverLogFile), message + "\n");
    }
    // A format ending in its own newline yields an empty line behind it.
    Log log;
    LogCapture console(log);
    log.Print(LOG_CONSOLE_AND_FILE, "EnsureAllocated: x %d\n", 7);
    EXPECT_EQ(console.text, "EnsureAllocated: x 7\n\n");
}

TEST(LogFormat, LibraryMessagesFitTheirSlots)
{
    const char* expected[] = {
        "Could not open log file %s for writing.", "File %s not found!.", "File %s write error.",
        "Lex: End of file inside comment.",        "orvalt start up.",
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(kLogMessages[i], expected[i]);
        // Starts at the terminator, so the rest of a 40-byte slot must be zero too. The first
        // message has 39 characters, which leaves only k = 39 to check.
        for (size_t k = strlen(expected[i]); k < 40; ++k)
            EXPECT_EQ(kLogMessages[i][k], 0);
    }
}

TEST(LogPrint, LevelsSelectFilesAndOnlyFilesGetTheStamp)
{
    // Level 2 reaches the log file and 4 the server log; 0 and 8 select neither, yet the console
    // gets its line at every level.
    struct Case {
        int level;
        bool toLog;
        bool toServer;
    } cases[] = {
        {LOG_CONSOLE_AND_FILE, true, false},
        {2, true, false},
        {4, false, true},
        {LOG_ALL, true, true},
        {0, false, false},
        {8, false, false},
    };
    for (const Case& c : cases) {
        Log log;
        log.logFile = tmpfile();
        log.serverLogFile = tmpfile();
        ASSERT_TRUE(log.logFile && log.serverLogFile);
        std::string console;
        log.observerUser = &console;
        // The lambda captures nothing: the string comes back to it as `user`. Appending by
        // `length` needs no terminator, and a second call would show up as extra text.
        log.observer = [](void* user, const char* line, int length) {
            static_cast<std::string*>(user)->append(line, static_cast<size_t>(length));
        };

        log.Print(c.level, "level %d says %s", c.level, "hi");
        std::string text = "level " + std::to_string(c.level) + " says hi\n";
        EXPECT_EQ(console, text);
        std::string inLog = ReadStream(log.logFile);
        std::string inServer = ReadStream(log.serverLogFile);
        if (c.toLog)
            ExpectStampedLine(inLog, text);
        else
            EXPECT_EQ(inLog, "");
        if (c.toServer)
            ExpectStampedLine(inServer, text);
        else
            EXPECT_EQ(inServer, "");
    }
}

// Read back through another open file, not the log's own stream: what a
// killed run would have left on disk.
TEST(LogPrint, EveryLineIsInItsFileWhenPrintReturns)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Log log;
    log.logFile = fopen(dir.File("log.txt").c_str(), "a");
    log.serverLogFile = fopen(dir.File("server_log.txt").c_str(), "a");
    ASSERT_TRUE(log.logFile && log.serverLogFile);
    log.Print(LOG_ALL, "first %d", 1);
    log.Print(LOG_CONSOLE_AND_FILE, "second");
    // No flush or close comes before the reads, since either would push out buffered bytes and
    // hide a Print that had left them in the stream.
    std::string inLog, inServer;
    ASSERT_TRUE(ReadFile(dir.File("log.txt"), inLog));
    ASSERT_TRUE(ReadFile(dir.File("server_log.txt"), inServer));
    // "first 1\n" has 8 characters and "second\n" 7, so with two 25-character prefixes the file
    // holds 65 bytes. The 8 in the cuts below ends the first line.
    ASSERT_EQ(inLog.size(), 2 * LOG_PREFIX_LENGTH + std::string("first 1\nsecond\n").size()) << inLog;
    ExpectStampedLine(inLog.substr(0, LOG_PREFIX_LENGTH + 8), "first 1\n");
    ExpectStampedLine(inLog.substr(LOG_PREFIX_LENGTH + 8), "second\n");
    ExpectStampedLine(inServer, "first 1\n");
}

// Runs `body` with the current directory switched to `dir`.
template <typename Body>
void InDirectory(const std::string& dir, Body body)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A failed ASSERT inside a lambda passed as `body` returns from that lambda only, so the
    // directory, which the whole process shares, is still switched back.
    body();
    ASSERT_EQ(chdir(saved), 0);
}

TEST(LogPrint, ALogWritesFilesOnlyOnceOpenedAndCapturesNest)
{
    TempDir dir;
    InDirectory(dir.path, [&] {
        Context ctx;
        LogCapture outer(ctx.log);
        ctx.log.Print(LOG_ALL, "before");
        EXPECT_NE(access("log.txt", F_OK), 0);
        EXPECT_NE(access("server_log.txt", F_OK), 0);

        OpenLogFiles(ctx.log);
        ASSERT_NE(ctx.log.logFile, nullptr);
        ASSERT_NE(ctx.log.serverLogFile, nullptr);
        {
            // While `inner` lives it takes the console text alone. Its end at the closing brace
            // hands the output back to `outer`, whose text therefore lacks "inner 1".
            LogCapture inner(ctx.log);
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "inner %d", 1);
            EXPECT_EQ(inner.text, "inner 1\n");
        }
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "outer");
        EXPECT_EQ(outer.text, "before\nouter\n");
        fflush(ctx.log.logFile);
        std::string logText;
        ASSERT_TRUE(ReadFile("log.txt", logText));
        // The file begins with "inner 1" because "before" was printed while no file was open.
        ExpectStampedLine(logText.substr(0, LOG_PREFIX_LENGTH + 8), "inner 1\n");
    });
}

// The log is opened by the program's main, so a program started where
// server_log.txt cannot be opened shows it.
TEST(LogStartUp, UnopenableServerLogIsReportedAndTheRunGoesOn)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // A directory of that name fails to open even for a privileged user.
    ASSERT_EQ(mkdir(dir.File("server_log.txt").c_str(), 0755), 0);

    const std::string message = "Could not open log file server_log.txt for writing.\n";
    // The report about server_log.txt is expected in log.txt as well, so log.txt has to be open by
    // the time it is printed.
    const std::string lines[] = {message, "orvalt start up.\n", "File missing.map not found!.\n"};
    for (int run = 1; run <= 2; ++run) {
        RunResult result = RunProgram(ORVALT_EXE, {"missing.map"}, dir.path);
        EXPECT_EQ(result.exitCode, 1);
        // The output belongs to one run and stays at three lines, while log.txt grows to six in
        // the second run.
        EXPECT_EQ(result.output, lines[0] + lines[1] + lines[2]);

        // Both runs append; nothing is truncated.
        std::string logText;
        ASSERT_TRUE(ReadFile(dir.File("log.txt"), logText));
        size_t at = 0;
        for (int k = 0; k < run; ++k)
            for (const std::string& line : lines) {
                ASSERT_LE(at + LOG_PREFIX_LENGTH + line.size(), logText.size());
                ExpectStampedLine(logText.substr(at, LOG_PREFIX_LENGTH + line.size()), line);
                at += LOG_PREFIX_LENGTH + line.size();
            }
        // The walk must end exactly at the end of the file, so an extra line after the expected
        // ones fails here.
        EXPECT_EQ(at, logText.size());
    }
}
