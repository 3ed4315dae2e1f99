/*
 * Matches one argument, whole and case-sensitively, against the information options and reports
 * whether it was answered.
 */
#include "common/programinfo.h"

#include <cstdio>
#include <cstring>

bool PrintProgramInfo(const char* argument, const ProgramInfo& info)
{
    // strcmp needs a real string, so null leaves first.
    if (!argument)
        return false;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        std::printf("%s\n%s\n%s\n", info.usage, info.description[0], info.description[1]);
    } else if (std::strcmp(argument, "--version") == 0) {
        std::printf("%s %s\n", info.name, TOOLCHAIN_VERSION);
    } else {
        return false;
    }
    // Only the two answered cases get here, so their text leaves stdio's buffer before the caller
    // continues.
    std::fflush(stdout);
    return true;
}
