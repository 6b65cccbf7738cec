// SPDX-License-Identifier: MIT
// A fixed set of worker threads that run jobs from a bounded queue, in the
// order they were queued.  It knows nothing of what the jobs do: the
// engine's policies (unit chains, block-sorted blocks) are jobs on it.
//
// One mutex guards the queue; one condition variable wakes the workers
// (a job queued, or stop), another wakes whoever waits for the queue to
// drain.  The workers take no signal: a client's handlers run on its own
// threads, as they would without workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace oxu {

class ThreadPool {
public:
    using Job = std::function<void()>;

    // Starts `threads` workers with room for `capacity` queued jobs.  Before
    // each thread start `start_fails` (when given) is asked whether it
    // should fail, as the system may refuse one.  When a thread cannot be
    // started, the ones started are stopped and the exception passes on.
    ThreadPool(unsigned threads, size_t capacity, const std::function<bool()> &start_fails = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Starts one more worker (a pool may begin with none and grow as work
    // comes).  `start_fails` is asked first, as in the constructor.  When
    // the thread cannot be started, the pool stays as it was and the
    // exception passes on.
    void add_thread(const std::function<bool()> &start_fails = {});

    // Queues a job.  Returns false, not queuing it, when the queue is full
    // or the pool is stopping; a job that throws ends quietly.
    bool submit(Job job);

    // Runs the queued jobs on the calling thread until none is left, and
    // returns how many it ran (a pool of no threads runs jobs only so).
    size_t run_queued();

    // Drops the queued jobs, waits for the running ones and joins the
    // workers.  Further submits fail.
    void stop();

    unsigned threads();

private:
    void work();
    bool take(Job &job);  // with mutex_ held: the next job, if any
    void start_thread(const std::function<bool()> &start_fails);  // with mutex_ held

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable queued_;  // a job was queued, or stop
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // changed under mutex_ (stop() joins them after)
};

}  // namespace oxu
