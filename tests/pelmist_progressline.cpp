// The progress line: its text, how often it is drawn, that it is wiped,
// and that on a terminal the screen ends up holding the console text and
// nothing else while the log file never sees the line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pelmist/progressline.h"
#include "pelmist_fixtures.h"
#include "support/testutil.h"

namespace {

using Clock = ProgressLine::Clock;

// What a terminal shows after `bytes`: '\r' returns to the line's start,
// '\n' ends the line, anything else overwrites; trailing blanks dropped.
std::vector<std::string> Screen(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            ++column;
        }
    }
    for (std::string& line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string Drain(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    std::string CloseAndRead()
    {
        close(fds[1]);
        fds[1] = -1;
        return Drain(fds[0]);
    }
};

}  // namespace

TEST(ProgressLine, Text)
{
    struct Case {
        int32_t done, items;
        double elapsed;
        const char* text;
    } cases[] = {
        {0, 100, 5.0, "Basic Flood: 0% done, ? left"},
        {1, 3, 0.5, "Basic Flood: 33% done, 0:01 left"},
        {50, 100, 30.0, "Basic Flood: 50% done, 0:30 left"},
        {25, 100, 61.0, "Basic Flood: 25% done, 3:03 left"},
        {1, 1000, 10.0, "Basic Flood: 0% done, 2:46:30 left"},
        {1, 2000000000, 1e6, "Basic Flood: 0% done, 1000:00:00 left"},
        {100, 100, 9.0, "Basic Flood: 100% done, 0:00 left"},
        {0, 0, 0.0, "Basic Flood: 100% done, ? left"},
    };
    for (const Case& c : cases) {
        char out[160];
        const int32_t n = FormatProgressLine(out, sizeof out, "Basic Flood", c.done, c.items, c.elapsed);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text) << c.done << "/" << c.items;
    }
    char small[8];
    EXPECT_EQ(FormatProgressLine(small, sizeof small, "Basic Flood", 1, 2, 1.0), 7);
    EXPECT_STREQ(small, "Basic F");
}

// A phase of 1000 items over two seconds, then a second phase begun at
// once: drawn at most four times a second, each drawing one rewritten
// line, and nothing left on the line at the end.
TEST(ProgressLine, DrawnAtMostFourTimesASecondAndWiped)
{
    Pipe out;
    ProgressLine line;
    line.fd = out.fds[1];
    const Clock::time_point t0 = Clock::now();
    BeginProgress(line, "Visibility Flow", 1000, t0);
    for (int i = 1; i <= 1000; ++i)
        ProgressItemDone(line, t0 + std::chrono::milliseconds(2 * i));
    EndProgress(line);
    const Clock::time_point t1 = t0 + std::chrono::milliseconds(2000);
    BeginProgress(line, "Cluster Visibility", 10, t1);
    for (int i = 1; i <= 10; ++i)
        ProgressItemDone(line, t1 + std::chrono::milliseconds(20 * i));
    EndProgress(line);
    const std::string bytes = out.CloseAndRead();

    int drawings = 0;
    for (size_t at = bytes.find("Visibility Flow: "); at != std::string::npos;
         at = bytes.find("Visibility Flow: ", at + 1))
        ++drawings;
    EXPECT_GE(drawings, 7) << bytes;
    EXPECT_LE(drawings, 8) << bytes;
    EXPECT_NE(bytes.find("\rVisibility Flow: 50% done, 0:01 left"), std::string::npos) << bytes;
    // The second phase lasts 0.2 s, under a quarter second: never drawn.
    EXPECT_EQ(bytes.find("Cluster"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_TRUE(Screen(bytes).empty()) << bytes;
    EXPECT_EQ(bytes.back(), '\r');
}

TEST(ProgressLine, NothingWithoutADescriptor)
{
    ProgressLine line;
    const Clock::time_point t0 = Clock::now();
    BeginProgress(line, "Basic Flood", 10, t0);
    for (int i = 1; i <= 10; ++i)
        ProgressItemDone(line, t0 + std::chrono::seconds(i));
    EndProgress(line);
    EXPECT_EQ(line.shown, 0);
    EXPECT_EQ(line.done.load(), 0);
}

// pelmist with a terminal as its console and standard error, and with a
// pipe: the terminal ends up showing the pipe's text, line for line (the
// measured time aside), and the log file holds no trace of the line.
TEST(ProgressLine, TerminalEndsWithTheConsoleTextAndTheLogNeverSeesIt)
{
    CellGridOptions o;
    o.nx = 14, o.ny = 14, o.nz = 3, o.openChance = 0.8, o.seed = 3;
    int32_t C = 0;
    const std::vector<PrtRecord> records = GenerateCellGrid(o, C);
    TempDir piped, shown;
    for (const TempDir* dir : {&piped, &shown}) {
        ASSERT_TRUE(WriteFile(dir->File("m.bsp"), MakeBspFile(C)));
        ASSERT_TRUE(WriteFile(dir->File("m.prt"), MakePortalFile(records)));
    }
    const int first = AllowedProcessors().empty() ? 0 : AllowedProcessors().front();
    const RunResult plain =
        RunProgram("/usr/bin/taskset", {"-c", std::to_string(first), PELMIST_EXE, "m.bsp"}, piped.path);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(plain.output.find('\r'), std::string::npos);

    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // One processor, as the piped run has: the same console text, and a
        // run long enough to be drawn on most machines (the test holds
        // either way).
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(126);
        if (chdir(shown.path.c_str()) == 0)
            execl(PELMIST_EXE, PELMIST_EXE, "m.bsp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Reading ends with an error once the child's side is closed.
    const std::string bytes = Drain(terminal);
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << bytes;
    if (bytes.find("% done, ") == std::string::npos)
        std::printf("the run ended before the line was first drawn\n");

    std::vector<std::string> screen = Screen(bytes), expected = Lines(plain.output);
    ASSERT_EQ(screen.size(), expected.size()) << bytes;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (expected[i].rfind("Visibility computation took ", 0) != 0 && !IsRunSummary(expected[i])) {
            EXPECT_EQ(screen[i], expected[i]) << i;
        }
    }
    std::string log;
    ASSERT_TRUE(ReadFile(shown.File("log.txt"), log));
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find("done, "), std::string::npos);
}
