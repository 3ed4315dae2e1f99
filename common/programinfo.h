// What both programs say about themselves when asked with --help, -h or
// --version instead of a file name.
#pragma once

// The one version of the toolchain; both programs report it.
constexpr const char TOOLCHAIN_VERSION[] = "1.0.0";

struct ProgramInfo {
    const char* name;            // "orvalt"
    const char* usage;           // the usage line the program also logs
    const char* description[2];  // what it reads and what it writes
};

// For "--help" or "-h": the usage line and the two description lines; for
// "--version": the name and the version. Printed on standard output, not
// logged. False, with nothing printed, for any other argument.
bool PrintProgramInfo(const char* argument, const ProgramInfo& info);
