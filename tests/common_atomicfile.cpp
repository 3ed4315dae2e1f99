// The one writer of every output file: what the folder holds before and
// after the commit, after a kill, and where a link leads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/atomicfile.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Directory iteration has no fixed order, so the names are sorted for comparison. Names starting
// with a dot are included, so a leftover temporary file would show up too.
std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Needs both halves: a file system that accepts O_TMPFILE, and /proc/self/fd, through which an
// unnamed file can be linked to a name. The probe file has no name and vanishes on close.
bool UnnamedFilesSupported(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return access("/proc/self/fd", X_OK) == 0;
}

// Stops just short of the commit, so the target is still untouched when this returns true. The
// first failing step ends the chain.
bool WriteAndFinish(AtomicFile& file, const std::string& path, const std::string& bytes)
{
    return OpenAtomicFile(file, path.c_str()) && WriteAtomicFile(file, bytes.data(), bytes.size()) &&
           FinishAtomicFile(file);
}

TEST(AtomicFile, NothingIsNamedBeforeTheCommitSoAKillLeavesNothing)
{
    TempDir dir;
    if (!UnnamedFilesSupported(dir.path))
        GTEST_SKIP() << "the file system of " << dir.path << " has no unnamed files (O_TMPFILE)";
    ASSERT_TRUE(WriteFile(dir.File("out.bsp"), "earlier"));

    // Killed with its output written and synced, before the commit.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AtomicFile file;
        // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up. Reaching
        // _exit means a write step failed, which the parent sees as a child that was not
        // signalled; _exit also keeps the child from running the test program's own exit handlers.
        if (WriteAndFinish(file, dir.File("out.bsp"), "new bytes"))
            raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not write its file";
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"out.bsp"});

    AtomicFile file;
    ASSERT_TRUE(WriteAndFinish(file, dir.File("out.bsp"), "new bytes"));
    // Finished but not committed: the folder still shows the one old name.
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"out.bsp"});
    ASSERT_TRUE(CommitAtomicFile(file));
    std::string bytes;
    ASSERT_TRUE(ReadFile(dir.File("out.bsp"), bytes));
    EXPECT_EQ(bytes, "new bytes");
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"out.bsp"});
}

TEST(AtomicFile, TwoFilesCommitTogetherOrNotAtAll)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("m.prt"), "old portals"));
    ASSERT_TRUE(WriteFile(dir.File("m.bsp"), "old bsp"));
    // The second target is a folder: its rename fails after the first one
    // went through, which must be put back.
    fs::create_directory(dir.File("blocked.bsp"));
    AtomicFile prt, bsp;
    ASSERT_TRUE(WriteAndFinish(prt, dir.File("m.prt"), "new portals"));
    ASSERT_TRUE(WriteAndFinish(bsp, dir.File("blocked.bsp"), "new bsp"));
    AtomicFile* both[2] = {&prt, &bsp};
    // The result is the index of the file that failed, here 1 for the folder target; -1 below
    // means that all were committed.
    EXPECT_EQ(CommitAtomicFiles(both, 2), 1);
    std::string bytes;
    ASSERT_TRUE(ReadFile(dir.File("m.prt"), bytes));
    EXPECT_EQ(bytes, "old portals");
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"blocked.bsp", "m.bsp", "m.prt"}));

    // The same two objects are opened again after the failed commit, so that failure must leave
    // them reusable.
    ASSERT_TRUE(WriteAndFinish(prt, dir.File("m.prt"), "new portals"));
    ASSERT_TRUE(WriteAndFinish(bsp, dir.File("m.bsp"), "new bsp"));
    EXPECT_EQ(CommitAtomicFiles(both, 2), -1);
    ASSERT_TRUE(ReadFile(dir.File("m.prt"), bytes));
    EXPECT_EQ(bytes, "new portals");
    ASSERT_TRUE(ReadFile(dir.File("m.bsp"), bytes));
    EXPECT_EQ(bytes, "new bsp");
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"blocked.bsp", "m.bsp", "m.prt"}));
}

}  // namespace
