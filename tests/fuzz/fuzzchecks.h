// What must hold of the programs' output for any input, shared by the
// fuzz targets and the replay of the inputs they found. Each check runs
// one input through the library path of a program on files in a private
// working folder and returns what went wrong: empty when everything held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzVerdict {
    // The input lies outside what the target explores (too large, or a
    // portal winding of more points than a map compiler writes); nothing
    // was run.
    bool skipped = false;
    std::vector<std::string> problems;
};

// Portal windings above this many points are left out: the visibility
// phases are meant to scale with the portal count, and a per-input time
// limit then shows a super-linear case as a timeout, not as a long winding.
constexpr int32_t FUZZ_MAX_WINDING_POINTS = 64;

// The bytes as map text already loaded, through the lexer and the map
// parser; every brush kept has sides whose plane and texture indices land
// and whose numbers are finite. No files.
FuzzVerdict CheckParserInput(const uint8_t* data, size_t size);

// The bytes as the .prt next to a fixed small .bsp; pelmist's load, four
// phases and lump write, run twice (the second rewrites in place).
FuzzVerdict CheckPortalFileInput(const uint8_t* data, size_t size);

// The bytes as the .bsp beside a fixed portal file; pelmist's header and
// lump reading and its write into that file.
FuzzVerdict CheckBspInput(const uint8_t* data, size_t size);

// The bytes as map text; orvalt's whole compile and write, then pelmist on
// its output.
FuzzVerdict CheckMapInput(const uint8_t* data, size_t size);

// The bytes as a shader script: parsed whole or refused whole, with the
// line of the fault; every shader's bits as the keywords allow. No files.
FuzzVerdict CheckShaderScriptInput(const uint8_t* data, size_t size);

// The bytes as a .pk3 archive of a game folder: read or refused as a whole,
// every entry it lists read back (or refused) without fault, its scripts
// parsed.
FuzzVerdict CheckGameArchiveInput(const uint8_t* data, size_t size);

// The bytes as an MD3 model file: read or refused whole, a refusal with its
// reason; what is read holds only indexes inside its vertices, and places
// at the first and last frame into finite points with unit normals.
// No files.
FuzzVerdict CheckMD3Input(const uint8_t* data, size_t size);

// Runs `check` on the input and, when a problem shows, prints them all to
// stderr and aborts, which is how a fuzz target reports. Returns -1 for a
// skipped input (kept out of the corpus), 0 otherwise.
int ReportFuzzVerdict(const FuzzVerdict& verdict);

// Sends stdout to /dev/null: each run's log writes the console only, and
// millions of runs would only fill it. For the fuzz targets'
// initialisation.
void QuietenForFuzzing();
