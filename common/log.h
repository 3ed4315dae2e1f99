// A run's log: every message goes, by level, to the console and to
// "log.txt" and "server_log.txt" in the log folder once OpenLogFiles has
// opened them (a log that never opens them writes the console only, which
// is what tests and benchmarks get by default).
// File lines carry a 24-character ctime stamp and a blank; console lines
// do not. Each destination gets exactly one write call per message, so
// lines from several threads never interleave inside a line, and nothing
// is held back in a buffer: a line is in the console and the files when
// Print returns, also when the run is killed right after.
#pragma once

#include <cstddef>

#include <cstdarg>
#include <cstdio>

enum {
    LOG_CONSOLE_AND_FILE = 1,
    LOG_ALL = -1,
    // Progress and counts: what a quiet console leaves out. The files get
    // them whatever the console shows.
    LOG_PROGRESS = LOG_CONSOLE_AND_FILE | 0x100,
    // Details only a verbose console shows; the files get them too.
    LOG_DETAIL = LOG_CONSOLE_AND_FILE | 0x200,
};

// How much of the log the console shows. Warnings and errors (every level
// but LOG_PROGRESS and LOG_DETAIL) are shown at each.
enum class ConsoleDetail {
    Quiet,    // warnings and errors only
    Normal,   // and progress
    Verbose,  // and details
};

constexpr int LOG_PREFIX_LENGTH = 25;

// Receives every console message line too; lets tests and tools read
// the log without scraping stdout. Not used by the programs.
typedef void (*LogObserver)(void* user, const char* line, int length);

struct Log {
    FILE* logFile = nullptr;        // owned; closed by the destructor
    FILE* serverLogFile = nullptr;  // owned; closed by the destructor
    LogObserver observer = nullptr;
    void* observerUser = nullptr;
    ConsoleDetail console = ConsoleDetail::Normal;

    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Opens "log.txt" and then "server_log.txt" in `folder` (the current
// directory when null or empty) for appending; a file that does not open
// is reported at LOG_ALL and left out, and the run goes on.
void OpenLogFiles(Log& log, const char* folder = nullptr);

// Writes all `size` bytes to `fd` with as many writes as it takes, going on
// after a signal; stops quietly at the first real failure (a full disk, a
// closed terminal): a console line is never worth ending a run for.
void WriteAll(int fd, const char* data, size_t size);

// The library's own fixed messages, in 40-character slots.
enum {
    MSG_COULD_NOT_OPEN_LOG = 0,
    MSG_FILE_NOT_FOUND = 1,
    MSG_FILE_WRITE_ERROR = 2,
    MSG_LEX_EOF_IN_COMMENT = 3,
    MSG_ORVALT_START_UP = 4,
};
extern const char kLogMessages[5][40];
