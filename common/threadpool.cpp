#include "common/threadpool.h"

#include <sched.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/log.h"

PoolProcessors UsableProcessors()
{
    PoolProcessors found;
    found.count = 0;
    // The set is as large as the kernel's processor numbers need; a set
    // too small for them fails with EINVAL, so it doubles until it fits.
    for (int32_t size = 1024; size <= (1 << 22); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            for (int32_t p = 0; p < size && found.count < THREAD_POOL_MAX_THREADS; ++p)
                if (CPU_ISSET_S(p, bytes, set))
                    found.numbers[found.count++] = p;
            CPU_FREE(set);
            break;
        }
        const bool tooSmall = errno == EINVAL;
        CPU_FREE(set);
        if (!tooSmall)
            break;
    }
    // Without a readable set only the calling thread is known to be usable.
    if (found.count == 0)
        return FirstProcessors(1);
    return found;
}

PoolProcessors FirstProcessors(int32_t threads)
{
    PoolProcessors first;
    first.count = threads < 1 ? 1 : threads > THREAD_POOL_MAX_THREADS ? THREAD_POOL_MAX_THREADS : threads;
    for (int32_t i = 0; i < first.count; ++i)
        first.numbers[i] = i;
    return first;
}

static void WorkOnJob(ThreadPool& pool, int32_t worker)
{
    for (;;) {
        int32_t i = pool.nextItem.fetch_add(1, std::memory_order_relaxed);
        // A job of nearly INT32_MAX items could wrap the counter past its
        // end; a negative index is as finished as one past the count.
        if (i < 0 || i >= pool.itemCount)
            return;
        pool.job(i, worker, pool.user);
    }
}

static void WorkerMain(ThreadPool* pool, int32_t worker)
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
        WorkOnJob(*pool, worker);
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
        pool.threads[slot] = std::thread(WorkerMain, &pool, slot + 1);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CreateThreadPool(Log& log, ThreadPool& pool, const PoolProcessors& processors)
{
    assert(!pool.running && pool.workerCount == 0);
    assert(processors.count >= 1 && processors.count <= THREAD_POOL_MAX_THREADS);
    pool.workerCount = 0;
    pool.startedWorkers = 0;
    pool.busyWorkers = 0;
    pool.generation = 0;
    // Set before the first worker starts: a worker that finds running clear
    // ends at once.
    pool.running = true;

    for (int32_t n = 1; n < processors.count; ++n) {
        const int32_t slot = pool.workerCount;
        if (!StartWorker(pool, slot)) {
            log.Print(LOG_CONSOLE_AND_FILE, "Couldn't create a thread for cpu %d. Retrying...", processors.numbers[n]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!StartWorker(pool, slot))
                break;
        }
        ++pool.workerCount;
    }

    log.Print(LOG_PROGRESS, "Thread pool running %d threads.", pool.workerCount + 1);

    std::unique_lock<std::mutex> guard(pool.lock);
    pool.idleSignal.wait(guard, [&] { return pool.startedWorkers == pool.workerCount; });
}

void RunJob(ThreadPool& pool, JobCallback job, void* user, int32_t n)
{
    assert(pool.running);  // CreateThreadPool comes first
    {
        std::unique_lock<std::mutex> guard(pool.lock);
        // Workers still on the previous job would otherwise take items of
        // this one with the old callback.
        pool.idleSignal.wait(guard, [&] { return pool.busyWorkers == 0; });
        pool.job = job;
        pool.user = user;
        pool.itemCount = n < 0 ? 0 : n;
        pool.nextItem.store(0, std::memory_order_relaxed);
        pool.busyWorkers = pool.workerCount;
        ++pool.generation;
    }
    pool.workSignal.notify_all();
    WorkOnJob(pool, 0);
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
    for (int32_t i = 0; i < pool.workerCount; ++i)
        if (pool.threads[i].joinable())
            pool.threads[i].join();
    pool.workerCount = 0;
    pool.startedWorkers = 0;
}

ThreadPool::~ThreadPool()
{
    if (workerCount > 0)
        DestroyThreadPool(*this);
}
