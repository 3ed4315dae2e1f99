// The inputs the fuzz targets found, kept in tests/fuzz/regressions/<target>/,
// replayed through the same checks the targets run; and the example maps
// through the check of the whole toolchain.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzzchecks.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;

// `folder` names the subfolder of kept inputs, and `check` is what each file in it is handed to.
struct FuzzTarget {
    const char* folder;
    FuzzVerdict (*check)(const uint8_t* data, size_t size);
};

const FuzzTarget kTargets[] = {
    {"mapparser", CheckParserInput},
    {"portalfile", CheckPortalFileInput},
    {"bspheader", CheckBspInput},
    {"mapcompile", CheckMapInput},
    {"shaderscript", CheckShaderScriptInput},
    {"gamearchive", CheckGameArchiveInput},
    {"md3model", CheckMD3Input},
};

// With the error code passed in, a folder that cannot be opened gives an empty list and no
// exception, so a target without kept inputs adds nothing. Directory order is unspecified; sorting
// makes each run replay and report in the same order.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void ExpectPasses(const FuzzTarget& target, const fs::path& file)
{
    std::string bytes;
    // A failed read returns from this helper only, so the caller still goes on to its next file.
    ASSERT_TRUE(ReadFile(file.string(), bytes)) << file;
    FuzzVerdict verdict = target.check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // A skipped input was not examined, so an empty problem list alone could look like a pass.
    EXPECT_FALSE(verdict.skipped) << file << " lies outside what its target explores";
    EXPECT_EQ(verdict.problems, std::vector<std::string>()) << file;
}

TEST(FuzzRegressions, EveryKeptInputPassesItsTargetsChecks)
{
    const fs::path root = fs::path(SOURCE_DIR) / "tests/fuzz/regressions";
    for (const FuzzTarget& target : kTargets)
        for (const fs::path& file : FilesIn(root / target.folder)) {
            SCOPED_TRACE(file.string());
            ExpectPasses(target, file);
        }
}

TEST(FuzzRegressions, ExampleMapsPassTheWholeToolchainCheck)
{
    int maps = 0;
    for (const fs::path& file : FilesIn(EXAMPLES_DIR)) {
        if (file.extension() != ".map")
            continue;
        SCOPED_TRACE(file.string());
        ExpectPasses(FuzzTarget{"mapcompile", CheckMapInput}, file);
        ++maps;
    }
    // FilesIn also returns an empty list for a missing folder; without this count the test would
    // pass with no map checked.
    EXPECT_GT(maps, 0);
}

}  // namespace
