/*
 * Decides whether a program goes on to run, and prints what it says about itself.
 * ReadProgramArguments parses the line against the joined option table, then looks at help,
 * version and the file name in that order. Both of its refusals go through RefuseArguments to
 * standard error, while help and version go to standard output.
 */
#include "common/programinfo.h"

#include <cstdio>

std::vector<CommandOption> ProgramOptions(const ProgramInfo& info)
{
    std::vector<CommandOption> table(info.ownOptions, info.ownOptions + info.ownOptionCount);
    table.insert(table.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
    return table;
}

void PrintProgramHelp(const ProgramInfo& info)
{
    std::printf("%s\n%s\n%s\n\nOptions:\n", info.usage, info.description[0], info.description[1]);
    const std::vector<CommandOption> table = ProgramOptions(info);
    PrintOptionTable(stdout, table.data(), static_cast<int>(table.size()));
    std::fflush(stdout);
}

void PrintProgramVersion(const ProgramInfo& info)
{
    std::printf("%s %s\n", info.name, TOOLCHAIN_VERSION);
    std::fflush(stdout);
}

void RefuseArguments(const ProgramInfo& info, const std::string& message)
{
    std::fprintf(stderr, "%s: %s.\n%s\nTry '%s --help' for the options.\n", info.name, message.c_str(), info.usage,
                 info.name);
    std::fflush(stderr);
}

ArgumentsOutcome ReadProgramArguments(int argc, char** argv, const ProgramInfo& info, CommandLine& line,
                                      CommonSettings& settings)
{
    const std::vector<CommandOption> table = ProgramOptions(info);
    std::string error;
    if (!ParseCommandLine(argc, argv, table.data(), static_cast<int>(table.size()), line, error)) {
        // An unknown option is refused even beside --help, because nothing in the settings is
        // looked at before the parse succeeds.
        RefuseArguments(info, error);
        return ArgumentsOutcome::Refused;
    }
    // A refused parse leaves the caller's settings as they were.
    settings = ReadCommonSettings(line);
    if (settings.help) {
        PrintProgramHelp(info);
        return ArgumentsOutcome::Answered;
    }
    if (settings.version) {
        PrintProgramVersion(info);
        return ArgumentsOutcome::Answered;
    }
    // Tested last, so that --help or --version alone needs no file name.
    if (line.file.empty()) {
        RefuseArguments(info, "no file name given");
        return ArgumentsOutcome::Refused;
    }
    return ArgumentsOutcome::Run;
}
