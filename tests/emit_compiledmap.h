// The one whole-compile fixture of the emitter tests: a map text written
// as dir/NAME.map, compiled by the orvalt program there, and both outputs
// read back, the test failing when anything is missing or malformed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bspreader.h"
#include "support/testutil.h"

struct Compiled {
    RunResult run;
    BSPFileData bsp;
    std::string prtBytes;  // the portal file as written, for byte comparisons
    PortalFileData prt;
    std::vector<BSPEntity> entities;
};

// `options` go before the map's name (e.g. "--game", FOLDER).
inline void CompileText(const TempDir& dir, const std::string& name, const std::string& text, Compiled& out,
                        std::vector<std::string> options = {})
{
    ASSERT_TRUE(WriteFile(dir.File(name + ".map"), text));
    options.push_back(name + ".map");
    out.run = RunProgram(ORVALT_EXE, options, dir.path);
    ASSERT_EQ(out.run.exitCode, 0) << out.run.output;
    std::string error;
    ASSERT_TRUE(ReadBSPFile(dir.File(name + ".bsp"), out.bsp, error)) << error;
    ASSERT_TRUE(ReadFile(dir.File(name + ".prt"), out.prtBytes));
    ASSERT_TRUE(ReadPortalFile(dir.File(name + ".prt"), out.prt, error)) << error;
    ASSERT_TRUE(ParseEntityLump(out.bsp.entities, out.entities)) << out.bsp.entities;
    EXPECT_EQ(CheckLumpTable(out.bsp), std::vector<std::string>());
    EXPECT_EQ(CheckIndices(out.bsp), std::vector<std::string>());
}
