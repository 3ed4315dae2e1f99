// Running orvalt from a benchmark: as a child process with its output
// dropped, so that the time and peak resident size measured are the
// compile's own and not the benchmark's.
#pragma once

#include <string>

struct CompileSample {
    bool ok = false;
    double seconds = 0;
    long maxRssKb = 0;
    long long bspBytes = 0;  // the size of the .bsp written
};

// The program `name` beside the running benchmark, or "./name" when that
// cannot be told.
std::string ProgramBeside(const char* name);

// Compiles "bench.map" in `dir` with the orvalt at `orvalt`.
CompileSample CompileQuietly(const std::string& orvalt, const std::string& dir);
