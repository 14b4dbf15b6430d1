// Pooled threads behave as the std::thread they replace, and are used again.
#include "downloads/engine/worker_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

using tb::downloads::PooledThread;

TEST(PooledThread, JoinWaitsForTheJobAndDestructionJoinsToo)
{
    std::atomic<bool> done{false};
    PooledThread thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    });
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(thread.joinable());

    std::atomic<bool> doneInScope{false};
    {
        PooledThread scoped([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            doneInScope = true;
        });
    }
    EXPECT_TRUE(doneInScope.load());
}

TEST(PooledThread, JobsOneAfterAnotherRunOnThreadsUsedAgain)
{
    // By the kernel's thread number: a thread's std::thread::id may come back for the next.
    std::set<pid_t> threads;
    std::mutex mutex;
    for (int i = 0; i < 50; ++i) {
        PooledThread([&] {
            std::lock_guard lock(mutex);
            threads.insert(::gettid());
        }).join();
    }
    // Other tests' jobs may have left a thread or two waiting; not one thread per job.
    EXPECT_LE(threads.size(), 3u);
}

TEST(PooledThread, JobsAtOnceEachGetAThreadAndADetachedOneFinishesOnItsOwn)
{
    // Eight jobs that wait for each other: they can only all finish if they run at once.
    constexpr int kJobs = 8;
    std::atomic<int> arrived{0};
    std::vector<PooledThread> threads;
    for (int i = 0; i < kJobs; ++i)
        threads.emplace_back([&] {
            ++arrived;
            while (arrived.load() < kJobs)
                std::this_thread::yield();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(arrived.load(), kJobs);

    std::promise<void> finished;
    PooledThread detached([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished.set_value();
    });
    detached.detach();
    EXPECT_FALSE(detached.joinable());
    EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(PooledThread, AJobCannotJoinItself)
{
    PooledThread thread;
    std::promise<bool> threw;
    std::promise<void> started;
    thread = PooledThread([&] {
        started.get_future().wait();
        try {
            thread.join();
            threw.set_value(false);
        } catch (const std::system_error&) {
            threw.set_value(true);
        }
    });
    EXPECT_TRUE(thread.runsOnThisThread() == false);
    started.set_value();
    EXPECT_TRUE(threw.get_future().get());
}
