#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

const char kLogMessages[5][40] = {
    "Could not open log file %s for writing.",
    "File %s not found!.",
    "File %s write error.",
    "Lex: End of file inside comment.",
    "orvalt start up.",
};

static void FormatTimePrefix(char* prefix)
{
    time_t now = time(nullptr);
    char stamp[64];
    if (ctime_r(&now, stamp) != nullptr && std::strlen(stamp) >= LOG_PREFIX_LENGTH - 1)
        std::memcpy(prefix, stamp, LOG_PREFIX_LENGTH - 1);
    else
        std::memset(prefix, '?', LOG_PREFIX_LENGTH - 1);
    prefix[LOG_PREFIX_LENGTH - 1] = ' ';
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Straight to the descriptor, not into the stream's buffer: a run that is
// killed or interrupted leaves every line it logged, on a pipe as in the
// files. A short write (a full disk, a signal) goes on with the rest.
static void WriteLine(FILE* stream, const char* data, size_t size)
{
    const int fd = fileno(stream);
    if (fd >= 0)
        WriteAll(fd, data, size);
}

static bool ShownOnConsole(int level, ConsoleDetail console)
{
    if (level == LOG_ALL)
        return true;
    if ((level & LOG_DETAIL) == LOG_DETAIL)
        return console == ConsoleDetail::Verbose;
    if ((level & LOG_PROGRESS) == LOG_PROGRESS)
        return console != ConsoleDetail::Quiet;
    return true;
}

void Log::Print(int level, const char* format, ...)
{
    // Most lines fit the stack; a longer one (a deep folder in a path) gets
    // the heap, so that no message is ever cut.
    char stack[LOG_PREFIX_LENGTH + 512];
    constexpr size_t kStackText = sizeof stack - LOG_PREFIX_LENGTH;
    char* buffer = stack;
    std::unique_ptr<char[]> heap;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = vsnprintf(stack + LOG_PREFIX_LENGTH, kStackText, format, args);
    va_end(args);
    if (needed < 0)
        needed = 0;  // an encoding error logs an empty line rather than garbage
    size_t length = static_cast<size_t>(needed);
    if (length + 1 > kStackText) {
        heap.reset(new (std::nothrow) char[LOG_PREFIX_LENGTH + length + 1]);
        if (heap) {
            vsnprintf(heap.get() + LOG_PREFIX_LENGTH, length + 1, format, again);
            buffer = heap.get();
        } else {
            length = kStackText - 1;  // out of memory: the start of the line is better than none
        }
    }
    va_end(again);
    FormatTimePrefix(buffer);
    char* line = buffer + LOG_PREFIX_LENGTH;
    line[length] = '\n';
    ++length;

    // One write call per destination keeps lines of concurrent threads
    // whole. Text another part of the process left in stdout's buffer goes
    // out first, so the console keeps its order.
    if (ShownOnConsole(level, console)) {
        fflush(stdout);
        WriteLine(stdout, line, length);
    }
    if (observer)
        observer(observerUser, line, static_cast<int>(length));
    if ((level & 3) && logFile)
        WriteLine(logFile, buffer, length + LOG_PREFIX_LENGTH);
    if ((level & 4) && serverLogFile)
        WriteLine(serverLogFile, buffer, length + LOG_PREFIX_LENGTH);
}

Log::~Log()
{
    if (logFile)
        fclose(logFile);
    if (serverLogFile)
        fclose(serverLogFile);
}

void OpenLogFiles(Log& log, const char* folder)
{
    std::string prefix = folder ? folder : "";
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    const std::string logName = prefix + "log.txt";
    const std::string serverLogName = prefix + "server_log.txt";
    log.logFile = fopen(logName.c_str(), "a");
    log.serverLogFile = fopen(serverLogName.c_str(), "a");
    if (!log.logFile)
        log.Print(LOG_ALL, kLogMessages[MSG_COULD_NOT_OPEN_LOG], logName.c_str());
    if (!log.serverLogFile)
        log.Print(LOG_ALL, kLogMessages[MSG_COULD_NOT_OPEN_LOG], serverLogName.c_str());
}
