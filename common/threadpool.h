// A fixed set of worker threads, one per usable processor among 0 to 7,
// that run jobs of numbered items together with the calling thread. Items
// are handed out one at a time from a shared atomic counter, so threads
// that finish early simply take more items.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/log.h"

// Called once for every item index 0..n-1 of a job, from several threads
// at once and in no fixed order.
typedef void (*JobCallback)(int32_t item, void* user);

constexpr int32_t THREAD_POOL_MAX_PROCESSORS = 8;

struct ThreadPool {
    std::thread threads[THREAD_POOL_MAX_PROCESSORS - 1];
    // The processor each worker prefers; informational only, nothing binds.
    int32_t idealProcessor[THREAD_POOL_MAX_PROCESSORS - 1] = {};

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
    int32_t threadCount = 0;  // workers made (the calling thread not counted)
    bool callerHelps = false;
    bool running = false;

    // Ends the workers if DestroyThreadPool was not reached (an early exit
    // by exception); a joinable std::thread would otherwise terminate.
    ~ThreadPool();
};

// The processors 0..7 of the process's affinity mask, bit p for processor p.
uint32_t UsableProcessorMask();

// Starts one worker per processor of the mask but the lowest, logs
// "Thread pool running %d threads." and returns once every worker waits.
void CreateThreadPool(Log& log, ThreadPool& pool);
// Starts a job of n items and works on it; returns when no item is left
// to take (workers may still be finishing theirs).
void RunJob(ThreadPool& pool, JobCallback job, void* user, int32_t n);
// Returns once every worker has finished its part of the current job.
void WaitForJob(ThreadPool& pool);
// Ends all workers and returns after they have exited.
void DestroyThreadPool(ThreadPool& pool);
