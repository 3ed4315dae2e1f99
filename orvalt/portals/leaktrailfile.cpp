#include "orvalt/portals/leaktrailfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// "-0.000000" would read as a point on the other side of a plane.
double Printable(float value) { return std::fabs(value) < 0.0000005f ? 0.0 : static_cast<double>(value); }

std::string TrailText(const LeakTrail& trail)
{
    std::string text;
    char line[160];  // three %f of any finite float fit
    for (const Vec4& p : trail.points) {
        std::snprintf(line, sizeof line, "%f %f %f\n", Printable(p.x), Printable(p.y), Printable(p.z));
        text += line;
    }
    return text;
}

bool Fail(std::string& why)
{
    why = std::strerror(errno);
    return false;
}

// Creates a new file next to `path` that no one else uses.
int OpenTemporary(const std::string& path, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteLeakTrailFile(const char* path, const LeakTrail& trail, std::string& why)
{
    std::string temporary;
    const int fd = OpenTemporary(path, temporary);
    if (fd < 0)
        return Fail(why);
    bool ok = WriteAll(fd, TrailText(trail)) && fsync(fd) == 0;
    if (!ok) {
        Fail(why);
        close(fd);
    } else if (close(fd) != 0 || rename(temporary.c_str(), path) != 0) {
        ok = Fail(why);
    }
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

bool RemoveStaleLeakTrail(const char* path, std::string& why)
{
    struct stat info;
    if (lstat(path, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        return true;
    if (unlink(path) != 0 && errno != ENOENT)
        return Fail(why);
    return true;
}
