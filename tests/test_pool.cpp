// SPDX-License-Identifier: MIT
// The engine's thread pool on its own: order, bounds, stopping, failures
// of thread starts and of jobs.  Nothing here waits on time: a pool of no
// threads runs its jobs only when told (run_queued), and jobs that must
// meet on two threads wait for each other.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "parallel/pool.h"

namespace {

TEST(EnginePool, RunsQueuedJobsInOrderWhenTold)
{
    oxu::ThreadPool pool(0, 8);
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pool.submit([&ran, i] { ran.push_back(i); }));
    EXPECT_TRUE(ran.empty());  // no thread: nothing runs before it is asked
    EXPECT_EQ(pool.run_queued(), 5u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pool.run_queued(), 0u);
}

TEST(EnginePool, QueueIsBoundedAndStopRefusesFurtherJobs)
{
    oxu::ThreadPool pool(0, 2);
    int ran = 0;
    EXPECT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_FALSE(pool.submit([&] { ++ran; }));  // full
    EXPECT_EQ(pool.run_queued(), 2u);
    EXPECT_TRUE(pool.submit([&] { ++ran; }));   // room again
    pool.stop();                                // drops the queued job
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
    EXPECT_EQ(pool.run_queued(), 0u);
    EXPECT_EQ(ran, 2);
}

TEST(EnginePool, AJobThatThrowsEndsAloneAndTheWorkerGoesOn)
{
    oxu::ThreadPool pool(1, 8);
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> ran;
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("job fails"); }));
    ASSERT_TRUE(pool.submit([] { throw std::bad_alloc(); }));
    ASSERT_TRUE(pool.submit([&] {
        std::lock_guard<std::mutex> lock(m);
        ran.push_back(1);
        cv.notify_all();
    }));
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !ran.empty(); });
    EXPECT_EQ(ran, std::vector<int>{1});
}

// Two jobs that each wait until both have begun finish only on two
// threads at once.
TEST(EnginePool, WorkersRunJobsAtTheSameTime)
{
    oxu::ThreadPool pool(2, 8);
    EXPECT_EQ(pool.threads(), 2u);
    std::mutex m;
    std::condition_variable cv;
    int begun = 0, done = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pool.submit([&] {
            std::unique_lock<std::mutex> lock(m);
            ++begun;
            cv.notify_all();
            cv.wait(lock, [&] { return begun == 2; });
            ++done;
            cv.notify_all();
        }));
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done == 2; });
    EXPECT_EQ(done, 2);
}

// A thread start that fails stops the threads already started and passes
// the failure on; the first and the third start are tried.
TEST(EnginePool, AFailedThreadStartStopsThePool)
{
    for (int failing : {1, 3}) {
        SCOPED_TRACE(failing);
        int starts = 0;
        EXPECT_THROW(oxu::ThreadPool(4, 8, [&] { return ++starts == failing; }), std::system_error);
        EXPECT_EQ(starts, failing);
    }
}

// A pool may begin with no thread and grow as work comes: jobs queued
// before the first thread wait for it; a thread start that fails leaves
// the pool as it was, its threads still running jobs; a stopped pool
// starts none.
TEST(EnginePool, GrowsOneThreadAtATime)
{
    oxu::ThreadPool pool(0, 8);
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    const auto job = [&] {
        std::lock_guard<std::mutex> lock(m);
        ++ran;
        cv.notify_all();
    };
    ASSERT_TRUE(pool.submit(job));
    EXPECT_EQ(pool.threads(), 0u);
    pool.add_thread();
    EXPECT_EQ(pool.threads(), 1u);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ran == 1; });
    }
    EXPECT_THROW(pool.add_thread([] { return true; }), std::system_error);
    EXPECT_EQ(pool.threads(), 1u);
    ASSERT_TRUE(pool.submit(job));
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ran == 2; });
    }
    pool.stop();
    pool.add_thread();
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_EQ(ran, 2);
}

}  // namespace
