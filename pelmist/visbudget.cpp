/*
 * Decides, before any heavy work starts, whether a run can succeed, by comparing sizes worked out
 * from the cluster and portal counts with what the file format, the memory and the disk allow.
 * CheckVisBudget tests these in that order and stops at the first that fails, after logging one
 * message. The helpers report a limit they cannot learn as -1; the memory side drops it in Smaller
 * and the disk test skips it, so an unknown figure does not stop a run.
 */
#include "pelmist/visbudget.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomicfile.h"
#include "pelmist/viscompiler.h"
#include "pelmist/visibilitylump.h"

namespace {

constexpr int64_t kMegabyte = 1024 * 1024;

// A candidate of 0 or less leaves the known value alone: 100 with -1 stays 100, 100 with 40
// becomes 40.
int64_t Smaller(int64_t known, int64_t candidate) { return candidate > 0 && candidate < known ? candidate : known; }

int64_t SoftLimit(int resource)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    // rlim_t is unsigned here, so a value above INT64_MAX would turn negative in the cast; it
    // counts as no limit instead.
    return limit.rlim_cur > static_cast<rlim_t>(INT64_MAX) ? -1 : static_cast<int64_t>(limit.rlim_cur);
}

// memory.max of the process's own control group (cgroup v2), or -1.
int64_t ControlGroupLimit()
{
    FILE* self = std::fopen("/proc/self/cgroup", "r");
    if (!self)
        return -1;
    char line[4096];
    std::string group;
    // The version 2 entry reads "0::/some/group"; its path starts with a slash, so it can be
    // joined to the mount point directly once the line end is gone.
    while (std::fgets(line, sizeof line, self))
        if (std::strncmp(line, "0::", 3) == 0) {
            group = line + 3;
            while (!group.empty() && (group.back() == '\n' || group.back() == '\r'))
                group.pop_back();
        }
    std::fclose(self);
    if (group.empty())
        return -1;
    FILE* max = std::fopen(("/sys/fs/cgroup" + group + "/memory.max").c_str(), "r");
    if (!max)
        return -1;
    long long bytes = -1;
    if (std::fscanf(max, "%lld", &bytes) != 1)  // "max" reads as no number
        bytes = -1;
    std::fclose(max);
    return bytes;
}

// Keeps the trailing slash, so that "/a.bsp" gives "/" and not an empty path; a bare file name
// gives the current folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Free bytes for this process on the file system that holds `path`, or -1.
int64_t FreeDiskBytes(const std::string& path)
{
    struct statvfs info;
    if (statvfs(FolderOf(path).c_str(), &info) != 0)
        return -1;
    // f_bavail counts what unprivileged users may still take, in units of f_frsize, not f_bsize.
    const unsigned long long free = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return free > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(free);
}

}  // namespace

int64_t VisMemoryNeeded(int64_t clusterCount, int64_t portalCount)
{
    const int64_t C = clusterCount < 0 ? 0 : clusterCount;
    const int64_t P = portalCount < 0 ? 0 : portalCount;
    // Each set has P bits rounded up to whole 64-bit words: 100 portals take 2 words each, so 3 *
    // 100 * 2 * 8 = 4800 bytes.
    const int64_t setBytes = 3 * P * ((P + 63) / 64) * 8;
    const int64_t rowBytes = C * ((C + 7) / 8);
    // The cluster records, their row pointers and list offsets, and per
    // portal its links, list words, points and scratch at a generous rate.
    const int64_t records = C * (static_cast<int64_t>(sizeof(VisCluster)) + 24) + P * 256;
    return setBytes + rowBytes + records;
}

int64_t VisMemoryAvailable()
{
    int64_t available = INT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // Dividing first keeps the product below from overflowing.
    if (pages > 0 && pageSize > 0 && pages <= INT64_MAX / pageSize)
        available = static_cast<int64_t>(pages) * pageSize;
    available = Smaller(available, SoftLimit(RLIMIT_AS));
    available = Smaller(available, SoftLimit(RLIMIT_DATA));
    available = Smaller(available, ControlGroupLimit());
    return available;
}

bool CheckVisBudget(Context& ctx, int32_t clusterCount, int64_t portalCount, const char* bspPath,
                    const BSPHeader& header, int64_t fileSize)
{
    const int32_t C = clusterCount;
    const int64_t P = portalCount;
    if (C == 0)
        return true;  // nothing will be computed or written

    // Lump lengths and offsets are 32-bit: a lump past them cannot be
    // described, however much memory the machine has.
    const int64_t lumpBytes = VisibilityLumpSize(C);
    const bool inPlace = VisibilityFitsInPlace(header, fileSize, lumpBytes);
    // An appended lump leaves the old space in the file: 10 clusters add 10 * 2 + 8 = 28 bytes.
    const int64_t newFileSize = inPlace ? fileSize : fileSize + lumpBytes;
    if (lumpBytes > INT32_MAX || newFileSize > INT32_MAX) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE,
                      "LoadVisInput: the visibility of %d clusters takes %lld bytes, more than a BSP file can hold.",
                      static_cast<int>(C), static_cast<long long>(lumpBytes));
        return false;
    }

    const int64_t needed = VisMemoryNeeded(C, P);
    const int64_t available = VisMemoryAvailable();
    if (needed > available) {
        // The need is rounded up and the limit down, so the two printed numbers always differ.
        ctx.log.Print(LOG_CONSOLE_AND_FILE,
                      "LoadVisInput: %d clusters and %lld portals need %lld MB of memory, more than the %lld MB this "
                      "machine gives.",
                      static_cast<int>(C), static_cast<long long>(P), static_cast<long long>(needed / kMegabyte + 1),
                      static_cast<long long>(available / kMegabyte));
        return false;
    }

    // The new file is written whole beside the old one before it replaces
    // it.
    const std::string target = FollowLinks(bspPath);
    // The free space that counts is that of the folder holding the link's target.
    const int64_t freeBytes = FreeDiskBytes(target);
    if (freeBytes >= 0 && newFileSize > freeBytes) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE,
                      "LoadVisInput: %s with its visibility takes %lld bytes, more than the %lld free on its disk.",
                      bspPath, static_cast<long long>(newFileSize), static_cast<long long>(freeBytes));
        return false;
    }
    return true;
}
