// The thread pool: workers by affinity mask, the calling thread's share,
// and every item of every job run exactly once.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "common/threadpool.h"
#include "support/logcapture.h"
#include "support/testutil.h"

namespace {

bool AllAllowed(const std::vector<int>& wanted)
{
    std::vector<int> allowed = AllowedProcessors();
    for (int p : wanted)
        if (std::find(allowed.begin(), allowed.end(), p) == allowed.end())
            return false;
    return true;
}

// Limits the calling thread (and the workers it starts, which inherit its
// mask) to `cpus` for the scope's lifetime.
struct AffinityScope {
    cpu_set_t saved;
    bool ok = false;
    explicit AffinityScope(const std::vector<int>& cpus)
    {
        if (sched_getaffinity(0, sizeof saved, &saved) != 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int p : cpus)
            CPU_SET(p, &set);
        ok = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~AffinityScope()
    {
        if (ok)
            sched_setaffinity(0, sizeof saved, &saved);
    }
};

struct ThreadRecord {
    std::mutex lock;
    std::vector<std::thread::id> ids;
};

void RecordThread(int32_t, void* user)
{
    ThreadRecord& r = *static_cast<ThreadRecord*>(user);
    std::lock_guard<std::mutex> guard(r.lock);
    r.ids.push_back(std::this_thread::get_id());
}

void CountItem(int32_t item, void* user)
{
    static_cast<std::vector<std::atomic<int>>*>(user)->at(static_cast<size_t>(item)).fetch_add(1);
}

RunResult RunPelmistOn(const std::vector<int>& cpus)
{
    std::string list;
    for (int p : cpus) {
        if (!list.empty())
            list += ',';
        list += std::to_string(p);
    }
    TempDir dir;
    return RunProgram("/usr/bin/taskset", {"-c", list, PELMIST_EXE, "missing.bsp"}, dir.path);
}

}  // namespace

TEST(PelmistThreadPool, OneProcessorLeavesAllWorkToTheCallingThread)
{
    Context ctx;
    std::vector<int> allowed = AllowedProcessors();
    ASSERT_FALSE(allowed.empty());
    {
        LogCapture log(ctx.log);
        AffinityScope scope({allowed[0]});
        ASSERT_TRUE(scope.ok);
        ThreadPool pool;
        CreateThreadPool(ctx.log, pool);
        EXPECT_EQ(pool.threadCount, 0);
        EXPECT_NE(log.text.find("Thread pool running 1 threads.\n"), std::string::npos);
        ThreadRecord record;
        RunJob(pool, RecordThread, &record, 50);
        WaitForJob(pool);
        ASSERT_EQ(record.ids.size(), 50u);
        for (std::thread::id id : record.ids)
            EXPECT_EQ(id, std::this_thread::get_id());
        DestroyThreadPool(pool);
    }
    // The program itself, under taskset.
    RunResult run = RunPelmistOn({allowed.back()});
    EXPECT_NE(run.output.find("Thread pool running 1 threads."), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 1);
}

TEST(PelmistThreadPool, WorkersFollowTheMaskAmongTheFirstEightProcessors)
{
    Context ctx;
    struct Case {
        std::vector<int> cpus;
        std::vector<int> workers;  // the processors the workers prefer
    };
    const Case cases[] = {
        {{0, 2, 5}, {2, 5}},
        {{2, 3}, {3}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {{0, 1}, {1}},  // the one case a two-processor machine can show
        {{1, 8, 9}, {}},  // processors from 8 up never get a worker
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (!AllAllowed(c.cpus))
            continue;  // the machine or the test's own mask lacks them
        ++ran;
        const std::string expected = "Thread pool running " + std::to_string(c.workers.size() + 1) + " threads.";
        {
            LogCapture log(ctx.log);
            AffinityScope scope(c.cpus);
            ASSERT_TRUE(scope.ok);
            ThreadPool pool;
            CreateThreadPool(ctx.log, pool);
            ASSERT_EQ(pool.threadCount, static_cast<int32_t>(c.workers.size()));
            for (size_t i = 0; i < c.workers.size(); ++i)
                EXPECT_EQ(pool.idealProcessor[i], c.workers[i]);
            EXPECT_NE(log.text.find(expected + "\n"), std::string::npos) << log.text;
            DestroyThreadPool(pool);
        }
        RunResult run = RunPelmistOn(c.cpus);
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    }
    if (ran == 0)
        GTEST_SKIP() << "no case fits this machine's processors";
}

TEST(PelmistThreadPool, EmptyAndSingleItemJobs)
{
    Context ctx;
    ThreadPool pool;
    CreateThreadPool(ctx.log, pool);
    std::vector<std::atomic<int>> counts(1);
    for (int round = 0; round < 50; ++round) {
        RunJob(pool, CountItem, &counts, 0);
        WaitForJob(pool);
        EXPECT_EQ(counts[0].load(), round);
        RunJob(pool, CountItem, &counts, 1);
        WaitForJob(pool);
        EXPECT_EQ(counts[0].load(), round + 1);
    }
    DestroyThreadPool(pool);
}

namespace {
struct StressJob {
    std::vector<std::atomic<int>> counts;
    std::atomic<int> busy{0};
    explicit StressJob(size_t n) : counts(n) {}
};
void StressItem(int32_t item, void* user)
{
    StressJob& job = *static_cast<StressJob*>(user);
    job.busy.fetch_add(1);
    // Uneven items, so that workers are still at work when the caller
    // runs out of items.
    volatile int spin = 0;
    for (int i = 0; i < (item % 7) * 200; ++i)
        spin = spin + i;
    job.counts[static_cast<size_t>(item)].fetch_add(1);
    job.busy.fetch_sub(1);
}
}  // namespace

TEST(PelmistThreadPool, ThousandsOfJobsRunEveryItemExactlyOnce)
{
    Context ctx;
    ThreadPool pool;
    CreateThreadPool(ctx.log, pool);
    for (int j = 0; j < 4000; ++j) {
        const int32_t n = (j * 37) % 131;
        StressJob job(static_cast<size_t>(n));
        RunJob(pool, StressItem, &job, n);
        WaitForJob(pool);
        // Nothing may still be running once WaitForJob returned.
        ASSERT_EQ(job.busy.load(), 0) << "job " << j;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(job.counts[static_cast<size_t>(i)].load(), 1) << "job " << j << " item " << i;
    }
    DestroyThreadPool(pool);
}
