/*
 * Runs other programs with their output caught in a pipe, and gives tests temporary directories,
 * whole-file reading and writing, and line splitting. Spawn does the forking for both ways of
 * running: RunProgram reads to the end of the output and then reaps, while StartProgram leaves the
 * process going, WaitForOutput gathers text meanwhile and EndProgram reads the rest and reaps.
 * Both empty the pipe before waitpid, because a child blocked on a full pipe would never exit.
 */
#include "testutil.h"

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Forks `exe` with stdout and stderr on a new pipe; the pipe's read end
// goes to `output`. -1 when the fork failed.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
            const RunLimits& limits, int& output)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Both streams share one pipe, so their text arrives in the order it was written.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // The directory changes before execv, so a relative `exe` is looked up from workDir.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        if (limits.addressSpaceLimit >= 0) {
            const rlim_t bytes = static_cast<rlim_t>(limits.addressSpaceLimit);
            struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        if (limits.fileSizeLimit >= 0) {
            // An ignored signal stays ignored across execv, so the started program inherits this.
            signal(SIGXFSZ, SIG_IGN);
            const rlim_t bytes = static_cast<rlim_t>(limits.fileSizeLimit);
            struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer after the last argument.
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent must drop its write end, or its reads would never see the end of the output.
    close(fds[1]);
    output = fds[0];
    return pid;
}

void ReadAll(int fd, std::string& text)
{
    char buffer[4096];
    ssize_t n;
    // Stops at end of file, which comes once every holder of the write end has closed it, and also
    // on a read error.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
}

}  // namespace

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
                     const RunLimits& limits)
{
    RunResult result;
    int output = -1;
    const pid_t pid = Spawn(exe, args, workDir, limits, output);
    if (pid < 0)
        return result;
    ReadAll(output, result.output);
    close(output);
    int status = 0;
    // A program ended by a signal has no exit code, so the result keeps -1, as it does when the
    // fork failed.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool StartProgram(RunningProgram& program, const std::string& exe, const std::vector<std::string>& args,
                  const std::string& workDir)
{
    program.pid = Spawn(exe, args, workDir, RunLimits(), program.output);
    return program.pid > 0;
}

bool WaitForOutput(RunningProgram& program, const std::string& part, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    // The whole text so far is searched, since `part` may straddle two reads; if it has already
    // arrived, this returns without waiting.
    while (program.text.find(part) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || program.output < 0)
            return false;
        struct pollfd p = {program.output, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(program.output, buffer, sizeof buffer);
        if (n <= 0)
            return program.text.find(part) != std::string::npos;  // the program closed its output
        program.text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void EndProgram(RunningProgram& program, int signal)
{
    // A second call does nothing, so the destructor may follow an explicit EndProgram.
    if (program.pid <= 0)
        return;
    if (signal != 0)
        kill(program.pid, signal);
    if (program.output >= 0) {
        // With signal 0 this blocks until the program closes its output by itself.
        ReadAll(program.output, program.text);
        close(program.output);
        program.output = -1;
    }
    waitpid(program.pid, &program.status, 0);
    program.pid = -1;
}

RunningProgram::~RunningProgram() { EndProgram(*this, SIGKILL); }

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalt-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy. If it
    // fails, `path` stays empty and the destructor removes nothing.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        path = buffer.data();
}

TempDir::~TempDir()
{
    if (!path.empty()) {
        // The error_code overload reports failures without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline still counts, and empty lines are kept: "a\n\nb" gives "a", ""
    // and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

std::vector<int> AllowedProcessors()
{
    std::vector<int> cpus;
    cpu_set_t set;
    // On failure the list comes back empty.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int p = 0; p < CPU_SETSIZE; ++p)
            if (CPU_ISSET(p, &set))
                cpus.push_back(p);
    return cpus;
}

bool IsRunSummary(const std::string& line)
{
    return line.find("; parse ") != std::string::npos || line.find("; front ") != std::string::npos;
}

std::vector<std::string> LinesWithoutSummary(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string& line : Lines(text))
        if (!IsRunSummary(line))
            lines.push_back(std::move(line));
    return lines;
}

std::string FileBytes(const std::string& path)
{
    std::string bytes;
    ReadFile(path, bytes);
    return bytes;
}
