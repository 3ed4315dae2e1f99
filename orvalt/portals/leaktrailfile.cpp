/*
 * Writes a leak trail as text to a temporary file for the caller to commit, or deletes the trail
 * at a path. Failures of either kind pass through Fail, which puts the system's error text in
 * `why`.
 */
#include "orvalt/portals/leaktrailfile.h"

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
    // The largest float takes 47 characters with sign and decimals, so a line needs at most 145
    // with its terminator.
    char line[160];  // three %f of any finite float fit
    for (const Vec4& p : trail.points) {
        std::snprintf(line, sizeof line, "%f %f %f\n", Printable(p.x), Printable(p.y), Printable(p.z));
        text += line;
    }
    return text;
}

bool Fail(std::string& why, int error)
{
    why = std::strerror(error != 0 ? error : EIO);
    return false;
}

}  // namespace

bool PrepareLeakTrailFile(const char* path, const LeakTrail& trail, AtomicFile& out, std::string& why)
{
    struct stat info;
    if (stat(FollowLinks(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Fail(why, EISDIR);
    const std::string text = TrailText(trail);
    if (!OpenAtomicFile(out, path) || !WriteAtomicFile(out, text.data(), text.size()) || !FinishAtomicFile(out)) {
        // Saved before the discard, which also works on `out`.
        const int error = out.error;
        DiscardAtomicFile(out);
        return Fail(why, error);
    }
    return true;
}

bool RemoveStaleLeakTrail(const char* path, std::string& why)
{
    struct stat info;
    // lstat looks at a link itself, matching unlink, which removes the link and not its target.
    if (lstat(path, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        return true;
    if (unlink(path) != 0 && errno != ENOENT)
        return Fail(why, errno);
    return true;
}
