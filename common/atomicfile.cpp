#include "common/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Chains longer than the kernel's own limit are not followed either.
constexpr int kMaxLinkHops = 40;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp creates the file 0600. An existing target keeps its permissions
// (and, where the process may set it, its owner); a new one gets those of
// an ordinary create.
void TakePermissions(int fd, const std::string& target)
{
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Only a privileged process can; everyone else keeps their own.
        if (info.st_uid != geteuid() || info.st_gid != getegid()) {
            const int refused = fchown(fd, info.st_uid, info.st_gid);
            (void)refused;
        }
        fchmod(fd, info.st_mode & 07777);
        return;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
}

// The rename is only durable once the folder's entry is on the disk too.
// A folder that cannot be synced (some file systems refuse) changes
// nothing about the result.
void SyncFolder(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Remembers the first failure and its reason; every later call fails.
void Fail(AtomicFile& file)
{
    if (!file.failed)
        file.error = errno != 0 ? errno : EIO;
    file.failed = true;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Gives an unnamed temporary a name beside its target, just before the
// rename; a named one keeps its name.
bool NameTemporary(AtomicFile& file)
{
    if (file.unnamed < 0)
        return true;
    const std::string self = "/proc/self/fd/" + std::to_string(file.unnamed);
    const std::string stem = FolderOf(file.target) + "." + BaseOf(file.target) + "." + std::to_string(getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + std::to_string(attempt);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            close(file.unnamed);
            file.unnamed = -1;
            file.temporary = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    file.error = errno;
    return false;
}

}  // namespace

bool IsFinishedAtomicFile(const AtomicFile& file)
{
    return (!file.temporary.empty() || file.unnamed >= 0) && !file.stream && !file.failed;
}

AtomicFile::~AtomicFile() { DiscardAtomicFile(*this); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target(std::move(other.target)), temporary(std::move(other.temporary)), unnamed(other.unnamed),
      stream(other.stream), buffer(std::move(other.buffer)), failed(other.failed), error(other.error)
{
    other.temporary.clear();
    other.unnamed = -1;
    other.stream = nullptr;
    other.failed = false;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept
{
    if (this != &other) {
        DiscardAtomicFile(*this);
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        unnamed = other.unnamed;
        stream = other.stream;
        buffer = std::move(other.buffer);
        failed = other.failed;
        error = other.error;
        other.temporary.clear();
        other.unnamed = -1;
        other.stream = nullptr;
        other.failed = false;
    }
    return *this;
}

std::string FollowLinks(const char* path)
{
    std::string current = path ? path : "";
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = readlink(current.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<size_t>(n) >= text.size())
            return current;
        std::string link(text.data(), static_cast<size_t>(n));
        current = link[0] == '/' ? link : FolderOf(current) + link;
    }
    return current;
}

bool OpenAtomicFile(AtomicFile& file, const char* path)
{
    DiscardAtomicFile(file);
    file.target = FollowLinks(path);
    file.error = 0;
    file.failed = false;
    // In the target's own folder, so that the rename never crosses file
    // systems and replaces the target in one step.
    const std::string folder = FolderOf(file.target);
    std::string name;
    int fd = -1;
    // Naming an unnamed file later goes through /proc; without it, or on a
    // file system without unnamed files, the temporary is named at once.
    if (access("/proc/self/fd", X_OK) == 0)
        fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        name = folder + "." + BaseOf(file.target) + ".XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            file.error = errno;
            return false;
        }
    }
    TakePermissions(fd, file.target);
    // The stream gets a descriptor of its own: an unnamed file must stay
    // open after the stream is closed, until it gets its name.
    const int streamFd = name.empty() ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
    file.stream = streamFd >= 0 ? fdopen(streamFd, "wb") : nullptr;
    if (!file.stream) {
        file.error = errno;
        if (streamFd >= 0 && streamFd != fd)
            close(streamFd);
        close(fd);
        if (!name.empty())
            unlink(name.c_str());
        return false;
    }
    // Outputs are written in pieces of a few bytes to a few kilobytes (a
    // lump's records, the rows of visibility); a large buffer makes those
    // a write call per megabyte. The C library sizes a buffer it allocates
    // itself by the file system's block, whatever size is asked for, so
    // the stream gets one of ours; without it the stream keeps its own.
    constexpr size_t kStreamBuffer = size_t(1) << 20;
    file.buffer.reset(new (std::nothrow) char[kStreamBuffer]);
    if (file.buffer)
        setvbuf(file.stream, file.buffer.get(), _IOFBF, kStreamBuffer);
    if (name.empty())
        file.unnamed = fd;
    else
        file.temporary = name;
    return true;
}

bool WriteAtomicFile(AtomicFile& file, const void* data, size_t size)
{
    if (!file.stream || file.failed)
        return false;
    if (size > 0 && fwrite(data, 1, size, file.stream) != size)
        Fail(file);
    return !file.failed;
}

bool SeekAtomicFile(AtomicFile& file, int64_t offset)
{
    if (!file.stream || file.failed)
        return false;
    if (offset < 0 || fseeko(file.stream, static_cast<off_t>(offset), SEEK_SET) != 0)
        Fail(file);
    return !file.failed;
}

bool FinishAtomicFile(AtomicFile& file)
{
    if (!file.stream) {
        if (!IsFinishedAtomicFile(file))
            DiscardAtomicFile(file);
        return IsFinishedAtomicFile(file);
    }
    // A full disk may only show itself when the last buffer goes out, or
    // even only at the sync.
    if (fflush(file.stream) != 0 || fsync(fileno(file.stream)) != 0)
        Fail(file);
    if (fclose(file.stream) != 0)
        Fail(file);
    file.stream = nullptr;
    file.buffer.reset();
    const bool ok = !file.failed;
    if (!ok)
        DiscardAtomicFile(file);
    return ok;
}

bool CommitAtomicFile(AtomicFile& file)
{
    AtomicFile* one[1] = {&file};
    return CommitAtomicFiles(one, 1) < 0;
}

int CommitAtomicFiles(AtomicFile* const* files, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!IsFinishedAtomicFile(*files[i]) || !NameTemporary(*files[i])) {
            for (int k = 0; k < count; ++k)
                DiscardAtomicFile(*files[k]);
            return i;
        }
    }

    // With more than one file, each existing target gets a second name
    // first, so that a rename failing part way can put back what the
    // earlier renames replaced. Without such a name (a file system without
    // hard links) the new file is taken away again instead: better no file
    // than one that does not belong to its neighbour.
    std::vector<std::string> backups(static_cast<size_t>(count));
    for (int i = 0; i < count && count > 1; ++i) {
        const std::string backup = files[i]->temporary + ".old";
        if (Exists(files[i]->target) && link(files[i]->target.c_str(), backup.c_str()) == 0)
            backups[i] = backup;
    }

    int renamed = 0;
    while (renamed < count && rename(files[renamed]->temporary.c_str(), files[renamed]->target.c_str()) == 0) {
        files[renamed]->temporary.clear();
        ++renamed;
    }
    const bool ok = renamed == count;
    if (!ok)
        files[renamed]->error = errno;
    if (!ok) {
        for (int i = 0; i < renamed; ++i) {
            if (!backups[i].empty() && rename(backups[i].c_str(), files[i]->target.c_str()) == 0)
                backups[i].clear();
            else
                unlink(files[i]->target.c_str());
        }
        for (int i = renamed; i < count; ++i)
            DiscardAtomicFile(*files[i]);
    }
    for (const std::string& backup : backups)
        if (!backup.empty())
            unlink(backup.c_str());
    for (int i = 0; i < count; ++i)
        SyncFolder(files[i]->target);
    return ok ? -1 : renamed;
}

void DiscardAtomicFile(AtomicFile& file)
{
    if (file.stream) {
        fclose(file.stream);
        file.stream = nullptr;
    }
    file.buffer.reset();
    if (file.unnamed >= 0) {
        close(file.unnamed);  // an unnamed file goes with its last descriptor
        file.unnamed = -1;
    }
    if (!file.temporary.empty()) {
        unlink(file.temporary.c_str());
        file.temporary.clear();
    }
    file.failed = false;
}
