// SPDX-License-Identifier: MIT
// The worker threads and their job queue (see pool.h).
#include "parallel/pool.h"

#include <system_error>

#include "platform/platform.h"

namespace oxu {

namespace {

// Swallows any exception a job throws, so that neither a worker thread nor run_queued's caller is
// ended by a failing job.
void run_quietly(const ThreadPool::Job &job)
{
    try {
        job();
    } catch (...) {
        // The job's owner learns of its end from the job's own state.
    }
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads, size_t capacity, const std::function<bool()> &start_fails)
    : capacity_(capacity)
{
    // The lock is held while threads start, so each new worker blocks on it in work() until every
    // thread has been started.
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            start_thread(start_fails);
    } catch (...) {
        // Runs after the lock is released, so the workers already started can see stopping_ and be
        // joined before the failure is rethrown.
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::start_thread(const std::function<bool()> &start_fails)
{
    if (start_fails && start_fails())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    platform::SignalsBlocked no_signals;  // the worker begins with every signal blocked
    workers_.emplace_back([this] { work(); });
}

void ThreadPool::add_thread(const std::function<bool()> &start_fails)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the pool is stopping, no thread is added and the caller is not told.
    if (stopping_)
        return;
    start_thread(start_fails);
}

unsigned ThreadPool::threads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(workers_.size());
}

bool ThreadPool::submit(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A job is refused, not queued, when the pool stops or the queue already holds capacity_
        // jobs; the caller must run or drop it.
        if (stopping_ || queue_.size() >= capacity_)
            return false;
        queue_.push_back(std::move(job));
    }
    queued_.notify_one();
    return true;
}

// Called only with mutex_ held (run_queued, work).
bool ThreadPool::take(Job &job)
{
    if (queue_.empty())
        return false;
    job = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

// Runs queued jobs on the caller's thread until the queue is empty, returning how many ran; the
// lock is dropped during each job so workers may take others meanwhile.
size_t ThreadPool::run_queued()
{
    size_t ran = 0;
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!take(job))
                return ran;
        }
        run_quietly(job);
        ++ran;
    }
}

void ThreadPool::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_ || !take(job))
                return;
        }
        run_quietly(job);
    }
}

void ThreadPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Queued jobs are dropped unrun; a job already running finishes before its thread is
        // joined.
        queue_.clear();
    }
    queued_.notify_all();
    for (std::thread &t : workers_)
        t.join();
    workers_.clear();
}

}  // namespace oxu
