// What both programs say about themselves (--help, --version), and the
// reading of their command line.
#pragma once

#include <string>

#include "common/commandline.h"

// The one version of the toolchain; both programs report it.
constexpr const char TOOLCHAIN_VERSION[] = "1.0.0";

struct ProgramInfo {
    const char* name;            // "orvalt"
    const char* usage;           // the usage line, also given with a command-line error
    const char* description[2];  // what it reads and what it writes
    const CommandOption* ownOptions;  // the program's options beyond the common ones
    int ownOptionCount;
};

// The program's own options, then the common ones.
std::vector<CommandOption> ProgramOptions(const ProgramInfo& info);

// "--help": the usage line, the description and the options; "--version":
// the name and the version. Printed on standard output, not logged.
void PrintProgramHelp(const ProgramInfo& info);
void PrintProgramVersion(const ProgramInfo& info);

// What ReadProgramArguments decided.
enum class ArgumentsOutcome {
    Run,       // a file name and options to run with
    Answered,  // --help or --version printed: exit 0
    Refused,   // a command-line error printed with the usage: exit 1
};

// Parses the command line against the program's table. Help and version
// are answered; an unknown option, a missing value, a missing file name
// or a second one is refused with "NAME: WHAT.", the usage line and a
// pointer to --help, on standard error.
ArgumentsOutcome ReadProgramArguments(int argc, char** argv, const ProgramInfo& info, CommandLine& line,
                                      CommonSettings& settings);

// Prints "NAME: MESSAGE." and the usage as ReadProgramArguments does, for
// an option value the program itself refuses.
void RefuseArguments(const ProgramInfo& info, const std::string& message);
