// Small helpers for tests that run the programs on files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// What the program runs under, beyond the test's own environment.
struct RunLimits {
    // RLIMIT_FSIZE in bytes, or -1 for none. SIGXFSZ is ignored under a
    // limit, so that a write past it fails instead of ending the program.
    int64_t fileSizeLimit = -1;
    // RLIMIT_AS in bytes, or -1 for none.
    int64_t addressSpaceLimit = -1;
};

// Runs `exe` with `args` in `workDir`, capturing the output.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
                     const RunLimits& limits = RunLimits());

// A program started with its output on a pipe, for tests that act while
// it runs. Ended (killed if need be) and reaped by the destructor.
struct RunningProgram {
    pid_t pid = -1;
    int output = -1;     // the pipe's read end
    std::string text;    // stdout and stderr read so far
    int status = 0;      // the wait status, once ended

    RunningProgram() = default;
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
};

bool StartProgram(RunningProgram& program, const std::string& exe, const std::vector<std::string>& args,
                  const std::string& workDir);
// Reads until `part` has appeared in the output or `seconds` have passed;
// true when it appeared.
bool WaitForOutput(RunningProgram& program, const std::string& part, double seconds);
// Sends `signal` (0: none, just wait), reads the rest of the output and
// reaps the program; its wait status is in `status`.
void EndProgram(RunningProgram& program, int signal);

// A fresh empty directory under the system's temporary folder; removed by
// the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
};

// The processors this process may run on, lowest first.
std::vector<int> AllowedProcessors();

bool WriteFile(const std::string& path, const std::string& bytes);
bool ReadFile(const std::string& path, std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// The lines of a capture, without their newlines.
std::vector<std::string> Lines(const std::string& text);

// True for the end-of-run summary line of either program, the one whose
// times differ from run to run ("...; parse 0.01 s, ..." or "...; front
// 0.00 s, ...").
bool IsRunSummary(const std::string& line);
// The lines of a console without its summary lines.
std::vector<std::string> LinesWithoutSummary(const std::string& text);
