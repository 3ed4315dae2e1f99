// The thread pool: the processors it is given, each thread's worker
// number, the calling thread's share, and every item of every job run
// exactly once; the program's pool from its affinity set.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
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

// Limits the calling thread to `cpus` for the scope's lifetime, for the
// one function that reads the affinity set.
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

// Which worker numbers each thread ran its items under.
struct WorkerRecord {
    std::mutex lock;
    std::map<std::thread::id, std::vector<int32_t>> workers;
    int32_t items = 0;
};

void RecordWorker(int32_t, int32_t worker, void* user)
{
    WorkerRecord& r = *static_cast<WorkerRecord*>(user);
    // Long enough that the workers wake before the caller runs out.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard<std::mutex> guard(r.lock);
    r.workers[std::this_thread::get_id()].push_back(worker);
    ++r.items;
}

void CountItem(int32_t item, int32_t, void* user)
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

TEST(PelmistThreadPool, EachThreadRunsUnderOneWorkerNumberTheCallerUnderZero)
{
    for (int32_t threads = 1; threads <= THREAD_POOL_MAX_THREADS; ++threads) {
        Context ctx;
        LogCapture log(ctx.log);
        ThreadPool pool;
        CreateThreadPool(ctx.log, pool, FirstProcessors(threads));
        ASSERT_EQ(pool.workerCount, threads - 1);
        EXPECT_NE(log.text.find("Thread pool running " + std::to_string(threads) + " threads.\n"), std::string::npos)
            << log.text;
        WorkerRecord record;
        RunJob(pool, RecordWorker, &record, 400);
        WaitForJob(pool);
        DestroyThreadPool(pool);
        ASSERT_EQ(record.items, 400);
        ASSERT_LE(record.workers.size(), static_cast<size_t>(threads));
        ASSERT_EQ(record.workers.count(std::this_thread::get_id()), 1u) << "the caller works too";
        std::vector<bool> taken(static_cast<size_t>(threads), false);
        for (const auto& [id, numbers] : record.workers) {
            const int32_t number = numbers.front();
            for (int32_t n : numbers)
                ASSERT_EQ(n, number) << threads << " threads";
            ASSERT_GE(number, 0);
            ASSERT_LT(number, threads);
            EXPECT_EQ(number == 0, id == std::this_thread::get_id()) << threads << " threads";
            EXPECT_FALSE(taken[static_cast<size_t>(number)]) << "two threads share worker " << number;
            taken[static_cast<size_t>(number)] = true;
        }
    }
}

TEST(PelmistThreadPool, ThreadCountsOutsideOneToEightAreClamped)
{
    struct Case {
        int32_t asked, made;
    } const cases[] = {{-3, 1}, {0, 1}, {1, 1}, {8, 8}, {9, 8}, {1000, 8}};
    for (const Case& c : cases) {
        PoolProcessors p = FirstProcessors(c.asked);
        EXPECT_EQ(p.count, c.made) << c.asked;
        for (int32_t i = 0; i < p.count; ++i)
            EXPECT_EQ(p.numbers[i], i);
    }
}

// The first eight processors of the set, whatever their numbers, the
// lowest first; the program's pool runs that many threads.
TEST(PelmistThreadPool, UsableProcessorsAreTheFirstEightOfTheAffinitySet)
{
    struct Case {
        std::vector<int> cpus;
        std::vector<int> chosen;
    };
    const Case cases[] = {
        {{0, 2, 5}, {0, 2, 5}},
        {{2, 3}, {2, 3}},
        {{0, 1}, {0, 1}},  // the one case a two-processor machine can show
        {{8, 9, 10, 11}, {8, 9, 10, 11}},
        {{1, 8, 9}, {1, 8, 9}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{3, 5, 7, 9, 11, 13, 15, 17, 19, 21}, {3, 5, 7, 9, 11, 13, 15, 17}},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (!AllAllowed(c.cpus))
            continue;  // the machine or the test's own set lacks them
        ++ran;
        PoolProcessors chosen;
        {
            AffinityScope scope(c.cpus);
            ASSERT_TRUE(scope.ok);
            chosen = UsableProcessors();
        }
        ASSERT_EQ(chosen.count, static_cast<int32_t>(c.chosen.size()));
        for (size_t i = 0; i < c.chosen.size(); ++i)
            EXPECT_EQ(chosen.numbers[i], c.chosen[i]);
        RunResult run = RunPelmistOn(c.cpus);
        EXPECT_NE(run.output.find("Thread pool running " + std::to_string(c.chosen.size()) + " threads."),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.exitCode, 1);  // missing.bsp
    }
    // On whatever processors this test has, the program runs one thread
    // on the last of them alone.
    RunResult alone = RunPelmistOn({AllowedProcessors().back()});
    EXPECT_NE(alone.output.find("Thread pool running 1 threads."), std::string::npos) << alone.output;
    if (ran == 0)
        GTEST_SKIP() << "no case fits this machine's processors";
}

TEST(PelmistThreadPool, EmptyAndSingleItemJobs)
{
    Context ctx;
    ThreadPool pool;
    CreateThreadPool(ctx.log, pool, FirstProcessors(THREAD_POOL_MAX_THREADS));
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
void StressItem(int32_t item, int32_t, void* user)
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
    CreateThreadPool(ctx.log, pool, FirstProcessors(THREAD_POOL_MAX_THREADS));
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
