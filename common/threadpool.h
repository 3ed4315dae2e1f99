// A fixed set of worker threads that run jobs of numbered items together
// with the calling thread. Items are handed out one at a time from a
// shared atomic counter, so threads that finish early simply take more
// items.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/log.h"

constexpr int32_t THREAD_POOL_MAX_THREADS = 8;

// Called once for every item index 0..n-1 of a job, from several threads
// at once and in no fixed order. `worker` names the thread running the
// item: 0 for the thread that started the job, 1 to workerCount for the
// workers, so that a job can keep one scratch space per thread.
typedef void (*JobCallback)(int32_t item, int32_t worker, void* user);

// The processors a pool's threads are meant for, the calling thread's
// first. Nothing binds a thread to its processor; the numbers name the
// processor a worker was made for when making it fails.
struct PoolProcessors {
    int32_t count = 1;
    int32_t numbers[THREAD_POOL_MAX_THREADS] = {};
};

// The first eight processors of the process's affinity set, lowest first,
// whatever their numbers; processor 0 alone when the set cannot be read.
PoolProcessors UsableProcessors();
// Processors 0 to threads - 1 (threads clamped to 1..8): a pool of a
// chosen size, whatever the process may run on.
PoolProcessors FirstProcessors(int32_t threads);

struct ThreadPool {
    std::thread threads[THREAD_POOL_MAX_THREADS - 1];

    std::mutex lock;
    std::condition_variable workSignal;  // a new job (or shutdown) for the workers
    std::condition_variable idleSignal;  // the last busy worker went idle

    // Each RunJob bumps the generation; a worker runs a job once for every
    // generation it has not yet seen, so a job reaches every worker exactly
    // once even if the worker was not yet waiting when it was started.
    uint64_t generation = 0;
    int32_t busyWorkers = 0;    // workers that have not finished the current job
    int32_t startedWorkers = 0; // workers that reached their first wait

    JobCallback job = nullptr;
    void* user = nullptr;
    std::atomic<int32_t> nextItem{0};
    int32_t itemCount = 0;
    int32_t workerCount = 0;  // workers made (the calling thread not counted)
    bool running = false;

    // Ends the workers if DestroyThreadPool was not reached (an early exit
    // by exception); a joinable std::thread would otherwise terminate.
    ~ThreadPool();
};

// Starts one worker for each processor but the first (which is the
// calling thread's), logs "Thread pool running %d threads." with the
// threads it runs, the calling thread included, and returns once every
// worker waits.
void CreateThreadPool(Log& log, ThreadPool& pool, const PoolProcessors& processors);
// Starts a job of n items and works on it as worker 0; returns when no
// item is left to take (workers may still be finishing theirs).
void RunJob(ThreadPool& pool, JobCallback job, void* user, int32_t n);
// Returns once every worker has finished its part of the current job.
void WaitForJob(ThreadPool& pool);
// Ends all workers and returns after they have exited.
void DestroyThreadPool(ThreadPool& pool);
