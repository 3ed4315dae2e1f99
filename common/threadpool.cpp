#include "common/threadpool.h"

#include <sched.h>

#include <cassert>
#include <chrono>
#include <system_error>

#include "common/log.h"

uint32_t UsableProcessorMask()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Without a readable mask only the calling thread is known to be usable.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1u;
    uint32_t mask = 0;
    for (int32_t p = 0; p < THREAD_POOL_MAX_PROCESSORS; ++p)
        if (CPU_ISSET(p, &set))
            mask |= 1u << p;
    return mask;
}

static void WorkOnJob(ThreadPool& pool)
{
    for (;;) {
        int32_t i = pool.nextItem.fetch_add(1, std::memory_order_relaxed);
        // A job of nearly INT32_MAX items could wrap the counter past its
        // end; a negative index is as finished as one past the count.
        if (i < 0 || i >= pool.itemCount)
            return;
        pool.job(i, pool.user);
    }
}

static void WorkerMain(ThreadPool* pool)
{
    std::unique_lock<std::mutex> guard(pool->lock);
    uint64_t seen = pool->generation;
    ++pool->startedWorkers;
    pool->idleSignal.notify_all();
    for (;;) {
        pool->workSignal.wait(guard, [&] { return !pool->running || pool->generation != seen; });
        if (!pool->running)
            return;
        seen = pool->generation;
        guard.unlock();
        WorkOnJob(*pool);
        guard.lock();
        assert(pool->busyWorkers > 0);
        if (--pool->busyWorkers == 0)
            pool->idleSignal.notify_all();
    }
}

// std::thread reports a failed creation by throwing; the pool reports it
// by logging and running with fewer workers.
static bool StartWorker(ThreadPool& pool, int32_t slot)
{
    try {
        pool.threads[slot] = std::thread(WorkerMain, &pool);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CreateThreadPool(Log& log, ThreadPool& pool)
{
    assert(!pool.running && pool.threadCount == 0);
    uint32_t mask = UsableProcessorMask();
    pool.threadCount = 0;
    pool.startedWorkers = 0;
    pool.busyWorkers = 0;
    pool.generation = 0;
    // Set before the first worker starts: a worker that finds running clear
    // ends at once.
    pool.running = true;
    pool.callerHelps = true;

    bool skippedLowest = false;
    for (int32_t p = 0; p < THREAD_POOL_MAX_PROCESSORS; ++p) {
        if (!(mask & (1u << p)))
            continue;
        if (!skippedLowest) {
            skippedLowest = true;  // the calling thread's processor
            continue;
        }
        int32_t slot = pool.threadCount;
        if (!StartWorker(pool, slot)) {
            log.Print(LOG_CONSOLE_AND_FILE, "Couldn't create a thread for cpu %d. Retrying...", p);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!StartWorker(pool, slot))
                break;
        }
        // Linux offers no scheduling preference short of a binding, and a
        // binding would fight the caller's own affinity; only recorded.
        pool.idealProcessor[slot] = p;
        ++pool.threadCount;
    }

    log.Print(LOG_CONSOLE_AND_FILE, "Thread pool running %d threads.", pool.threadCount + 1);

    std::unique_lock<std::mutex> guard(pool.lock);
    pool.idleSignal.wait(guard, [&] { return pool.startedWorkers == pool.threadCount; });
}

void RunJob(ThreadPool& pool, JobCallback job, void* user, int32_t n)
{
    assert(pool.running && pool.callerHelps);  // CreateThreadPool comes first
    {
        std::unique_lock<std::mutex> guard(pool.lock);
        // Workers still on the previous job would otherwise take items of
        // this one with the old callback.
        pool.idleSignal.wait(guard, [&] { return pool.busyWorkers == 0; });
        pool.job = job;
        pool.user = user;
        pool.itemCount = n < 0 ? 0 : n;
        pool.nextItem.store(0, std::memory_order_relaxed);
        pool.busyWorkers = pool.threadCount;
        ++pool.generation;
    }
    pool.workSignal.notify_all();
    if (pool.callerHelps)
        WorkOnJob(pool);
}

void WaitForJob(ThreadPool& pool)
{
    std::unique_lock<std::mutex> guard(pool.lock);
    pool.idleSignal.wait(guard, [&] { return pool.busyWorkers == 0; });
}

void DestroyThreadPool(ThreadPool& pool)
{
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.running = false;
    }
    pool.workSignal.notify_all();
    for (int32_t i = 0; i < pool.threadCount; ++i)
        if (pool.threads[i].joinable())
            pool.threads[i].join();
    pool.threadCount = 0;
    pool.startedWorkers = 0;
    pool.callerHelps = false;
}

ThreadPool::~ThreadPool()
{
    if (threadCount > 0)
        DestroyThreadPool(*this);
}
