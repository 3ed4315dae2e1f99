#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

const char kLogMessages[5][40] = {
    "Could not open log file %s for writing.",
    "File %s not found!.",
    "File %s write error.",
    "Lex: End of file inside comment.",
    "orvalt start up.",
};

int FormatLogLine(char* out, const char* format, va_list args)
{
    // Room for LOG_MESSAGE_LIMIT characters plus the terminator vsnprintf
    // insists on; the terminator's slot is then taken by the newline.
    int needed = vsnprintf(out, LOG_MESSAGE_LIMIT + 1, format, args);
    if (needed < 0)
        needed = 0;  // an encoding error logs an empty line rather than garbage
    if (needed > LOG_MESSAGE_LIMIT) {
        std::memcpy(out + LOG_MESSAGE_LIMIT - 4, "...\n", 4);
        return LOG_MESSAGE_LIMIT;
    }
    out[needed] = '\n';
    return needed + 1;
}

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

void Log::Print(int level, const char* format, ...)
{
    char buffer[LOG_PREFIX_LENGTH + LOG_MESSAGE_LIMIT + 1];
    FormatTimePrefix(buffer);
    char* line = buffer + LOG_PREFIX_LENGTH;

    va_list args;
    va_start(args, format);
    int length = FormatLogLine(line, format, args);
    va_end(args);

    // One write call per destination keeps lines of concurrent threads
    // whole. Text another part of the process left in stdout's buffer goes
    // out first, so the console keeps its order.
    fflush(stdout);
    WriteLine(stdout, line, static_cast<size_t>(length));
    if (observer)
        observer(observerUser, line, length);
    if ((level & 3) && logFile)
        WriteLine(logFile, buffer, static_cast<size_t>(length + LOG_PREFIX_LENGTH));
    if ((level & 4) && serverLogFile)
        WriteLine(serverLogFile, buffer, static_cast<size_t>(length + LOG_PREFIX_LENGTH));
}

Log::~Log()
{
    if (logFile)
        fclose(logFile);
    if (serverLogFile)
        fclose(serverLogFile);
}

void OpenLogFiles(Log& log)
{
    log.logFile = fopen("log.txt", "a");
    log.serverLogFile = fopen("server_log.txt", "a");
    if (!log.logFile)
        log.Print(LOG_ALL, kLogMessages[MSG_COULD_NOT_OPEN_LOG], "log.txt");
    if (!log.serverLogFile)
        log.Print(LOG_ALL, kLogMessages[MSG_COULD_NOT_OPEN_LOG], "server_log.txt");
}
