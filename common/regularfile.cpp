#include "common/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* OpenRegularFile(const char* path, int64_t& size)
{
    // Non-blocking, so that the open itself returns for a FIFO; the type
    // check then refuses it before any read.
    const int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    size = static_cast<int64_t>(info.st_size);
    return file;
}

void ReportUnopenedInput(Log& log, const char* path)
{
    const char* name = path ? path : "";
    struct stat info;
    if (path && stat(path, &info) == 0 && !S_ISREG(info.st_mode))
        log.Print(LOG_CONSOLE_AND_FILE, "%s is not a regular file.", name);
    else
        log.Print(LOG_CONSOLE_AND_FILE, kLogMessages[MSG_FILE_NOT_FOUND], name);
}
