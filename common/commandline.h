// The options a program takes before its one file name, from a table of
// its own: short and long names, a value or none, the help text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"

struct CommandOption {
    int id;                 // the program's own number for the option
    const char* shortName;  // "-q", or nullptr
    const char* longName;   // "--quiet"
    const char* valueName;  // "N", "DIR": the option takes a value; nullptr: a switch
    const char* help;       // lines separated by '\n'
};

struct OptionValue {
    int id;
    std::string value;  // empty for a switch
};

struct CommandLine {
    std::vector<OptionValue> options;  // in the order given
    std::string file;                  // the one file name, empty when none was given
};

// Reads argv[1..argc-1]: options first, then at most one file name. A
// value follows its option as the next argument or after '=' ("--log-dir
// logs", "--log-dir=logs"); "--" ends the options, so that a file name may
// begin with '-'. False, with `error` saying what is wrong, for an unknown
// option, a missing value or more than one file name.
bool ParseCommandLine(int argc, char** argv, const CommandOption* table, int count, CommandLine& out,
                      std::string& error);

// The table as help text: each option's names and value left, its help
// right, one option after another.
void PrintOptionTable(FILE* out, const CommandOption* table, int count);

// The options both programs take, with the ids of the first entries of a
// program's table.
enum CommonOption {
    OPTION_QUIET = 1,
    OPTION_VERBOSE,
    OPTION_LOG_DIR,
    OPTION_NO_LOG,
    OPTION_HELP,
    OPTION_VERSION,
    OPTION_FIRST_OWN,  // a program numbers its own options from here
};
extern const CommandOption kCommonOptions[6];

// What the common options ask of a run.
struct CommonSettings {
    ConsoleDetail console = ConsoleDetail::Normal;
    std::string logFolder;  // empty: the current folder
    bool writeLog = true;
    bool help = false;
    bool version = false;
};
// The common options among `line`'s, later ones winning ("-q -v" is
// verbose).
CommonSettings ReadCommonSettings(const CommandLine& line);
