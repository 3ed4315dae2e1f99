// Byte-identity guard: every example map and a few generated ones are
// compiled by orvalt and then by pelmist, and the size and FNV-1a 64 digest
// of each output (.prt, .bsp before and after visibility, .lin, both
// consoles) and both exit values must match tests/data/expected_outputs.txt. A change that is
// not meant to move output bytes must leave this test green.
//
// When a change moves bytes on purpose, rewrite the data file with
//   cmake --build build-tests --target regenerate_expected_outputs
// (it runs this test with EXPECTED_OUTPUTS_REGENERATE=1, which writes the
// file instead of comparing), check `git diff tests/data` shows only the
// outputs the change is meant to move, and say why in the commit message.
//
// The bytes depend on the processor's reciprocal square root estimate, so
// the data file also records a digest of that estimate; on a processor
// whose estimate differs the comparison is skipped rather than failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "support/mapgen.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

const std::string kDataFile = std::string(SOURCE_DIR) + "/tests/data/expected_outputs.txt";

uint64_t Fnv1a64(const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex(uint64_t v)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

// Digest of the estimate over every mantissa step of [1, 4) at a coarse
// grain: both exponent parities, where the estimate tables differ.
std::string RsqrtFingerprint()
{
    std::string bits;
    for (int i = 0; i < 6144; ++i) {
        const float q = 1.0f + static_cast<float>(i) / 2048.0f;
        const float r = ReciprocalSqrtEstimate(q);
        char raw[sizeof r];
        std::memcpy(raw, &r, sizeof r);
        bits.append(raw, sizeof raw);
    }
    return Hex(Fnv1a64(bits));
}

bool IsDigit(const std::string& s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Every number ("8", "0.000818", "1e-05") becomes one '#'.
std::string WithNumbersMasked(const std::string& line)
{
    std::string masked;
    size_t i = 0;
    while (i < line.size()) {
        if (!IsDigit(line, i)) {
            masked += line[i++];
            continue;
        }
        while (IsDigit(line, i) || (i < line.size() && line[i] == '.' && IsDigit(line, i + 1)))
            ++i;
        if (i < line.size() && line[i] == 'e') {
            size_t j = i + 1;
            if (j < line.size() && (line[j] == '-' || line[j] == '+'))
                ++j;
            if (IsDigit(line, j))
                for (i = j; IsDigit(line, i);)
                    ++i;
        }
        masked += '#';
    }
    return masked;
}

// The digits of the lines that report the machine (thread count) and the
// clock (seconds) are masked, in the summaries only the times behind the
// counts; every other console byte counts.
std::string MaskedConsole(const std::string& output)
{
    std::string kept;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        end = end == std::string::npos ? output.size() : end + 1;
        std::string line = output.substr(start, end - start);
        if (line.rfind("Thread pool running ", 0) == 0 || line.rfind("Visibility computation took ", 0) == 0)
            line = WithNumbersMasked(line);
        else if (IsRunSummary(line))
            line = line.substr(0, line.find(';')) + WithNumbersMasked(line.substr(line.find(';')));
        kept += line;
        start = end;
    }
    return kept;
}

struct MapCase {
    std::string name;  // file name the map is compiled under
    std::string text;
};

std::vector<MapCase> Cases()
{
    std::vector<MapCase> cases;
    std::vector<fs::path> examples;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR))
        if (entry.path().extension() == ".map")
            examples.push_back(entry.path());
    std::sort(examples.begin(), examples.end());
    for (const fs::path& p : examples) {
        MapCase c;
        c.name = p.filename().string();
        ReadFile(p.string(), c.text);
        cases.push_back(c);
    }

    // Three hundred rooms joined by doorways, with door entities; twelve
    // storeys of 5 x 5 rooms keep the visibility work small.
    MapGenOptions grid;
    grid.roomsX = 5;
    grid.roomsY = 5;
    grid.roomsZ = 12;
    grid.brushEntities = 24;
    cases.push_back({"grid_rooms.map", GenerateRoomGridMap(grid)});

    // A leaking grid: the trail, and the outputs of a map that is not closed.
    MapGenOptions leaking;
    leaking.roomsX = 4;
    leaking.roomsY = 3;
    leaking.pillars = true;
    leaking.leak = true;
    leaking.originX = -300.0f;
    cases.push_back({"grid_leak.map", GenerateRoomGridMap(leaking)});
    return cases;
}

// "<map> <output>" -> "<size> <digest>", or the exit value for "<map>
// <program>.exit"
typedef std::map<std::string, std::string> Digests;

void Record(Digests& digests, const std::string& map, const std::string& output, const std::string& bytes)
{
    digests[map + " " + output] = std::to_string(bytes.size()) + " " + Hex(Fnv1a64(bytes));
}

void CompileAndDigest(const MapCase& c, Digests& digests)
{
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File(c.name), c.text));
    const std::string stem = c.name.substr(0, c.name.size() - 4);

    // A map that fails is guarded too: its exit value, message and what
    // it leaves behind.
    const RunResult orvalt = RunProgram(ORVALT_EXE, {c.name}, dir.path);
    digests[c.name + " orvalt.exit"] = std::to_string(orvalt.exitCode);
    Record(digests, c.name, "orvalt.console", MaskedConsole(orvalt.output));
    std::string bytes;
    for (const char* output : {"prt", "bsp", "lin"})
        if (ReadFile(dir.File(stem + "." + output), bytes))
            Record(digests, c.name, output, bytes);
    if (!fs::exists(dir.File(stem + ".bsp")))
        return;

    const RunResult pelmist = RunProgram(PELMIST_EXE, {stem + ".bsp"}, dir.path);
    digests[c.name + " pelmist.exit"] = std::to_string(pelmist.exitCode);
    Record(digests, c.name, "pelmist.console", MaskedConsole(pelmist.output));
    if (ReadFile(dir.File(stem + ".bsp"), bytes))
        Record(digests, c.name, "bsp.vis", bytes);
}

bool ReadData(const std::string& path, std::string& fingerprint, Digests& digests)
{
    std::string text;
    if (!ReadFile(path, text))
        return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string map, output;
        fields >> map >> output;
        if (map == "rsqrt-estimate") {
            fingerprint = output;
            continue;
        }
        std::string value;
        std::getline(fields >> std::ws, value);
        digests[map + " " + output] = value;
    }
    return true;
}

bool WriteData(const std::string& path, const std::string& fingerprint, const Digests& digests)
{
    std::string text =
        "# Size and FNV-1a 64 digest of every output of the expected-outputs test.\n"
        "# Regenerate: cmake --build build-tests --target regenerate_expected_outputs\n"
        "# and say in the commit message why the bytes moved.\n";
    text += "rsqrt-estimate " + fingerprint + "\n";
    for (const auto& [key, value] : digests)
        text += key + " " + value + "\n";
    const std::string temporary = path + ".tmp";
    if (!WriteFile(temporary, text))
        return false;
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

TEST(ExpectedOutputs, EveryOutputByteAsRecorded)
{
    const bool regenerate = std::getenv("EXPECTED_OUTPUTS_REGENERATE") != nullptr;
    std::string recordedFingerprint;
    Digests expected;
    if (!regenerate) {
        ASSERT_TRUE(ReadData(kDataFile, recordedFingerprint, expected)) << "cannot read " << kDataFile;
        if (recordedFingerprint != RsqrtFingerprint())
            GTEST_SKIP() << "the digests were recorded on a processor with another reciprocal square root estimate";
    }

    Digests actual;
    for (const MapCase& c : Cases())
        CompileAndDigest(c, actual);
    if (HasFatalFailure())
        return;

    if (regenerate) {
        ASSERT_TRUE(WriteData(kDataFile, RsqrtFingerprint(), actual)) << "cannot write " << kDataFile;
        std::printf("Wrote %zu digests to %s\n", actual.size(), kDataFile.c_str());
        return;
    }
    // One message per output that moved, appeared or went away.
    for (const auto& [key, value] : actual) {
        const auto it = expected.find(key);
        if (it == expected.end())
            ADD_FAILURE() << key << ": not recorded (now " << value << ")";
        else if (it->second != value)
            ADD_FAILURE() << key << ": recorded " << it->second << ", now " << value;
    }
    for (const auto& [key, value] : expected)
        if (actual.find(key) == actual.end())
            ADD_FAILURE() << key << ": recorded " << value << ", no longer written";
    if (HasFailure())
        ADD_FAILURE() << "If the change moves these bytes on purpose: cmake --build <build dir> --target "
                         "regenerate_expected_outputs, and say why in the commit message.";
}
