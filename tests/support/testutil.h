// Small helpers for tests that run the programs on files.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs `exe` with `args` in `workDir`, capturing the output.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir);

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
