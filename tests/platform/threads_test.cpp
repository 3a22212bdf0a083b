#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace converter::platform {
namespace {

// Waiters told to stop while some are still on their way into the wait, as
// reader threads are at the end of a run: every one of them ends. Many
// rounds, since a lost wake-up shows only now and then.
TEST(ThreadsTest, NotifyAllWakesEveryWaiterWhereverItIs) {
  for (int round = 0; round < 300; ++round) {
    Mutex mutex;
    ConditionVariable stopped;
    bool stop = false;
    std::size_t ended = 0;
    std::vector<Thread> waiters;
    waiters.reserve(3);
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        std::unique_lock<Mutex> lock(mutex);
        stopped.wait(lock, [&] { return stop; });
        ++ended;
      });
    }
    {
      const std::lock_guard<Mutex> lock(mutex);
      stop = true;
    }
    stopped.notify_all();
    for (Thread& waiter : waiters) waiter.join();
    ASSERT_EQ(ended, 3U) << "round " << round;
  }
}

// One result handed over at a time, as a reader hands the filing thread
// its file: each is seen, in order, and the hand-over ends.
TEST(ThreadsTest, NotifyOneHandsOverEachStateChange) {
  Mutex mutex;
  ConditionVariable changed;
  int given = 0;
  int taken = 0;
  Thread giver([&] {
    for (int i = 1; i <= 1000; ++i) {
      std::unique_lock<Mutex> lock(mutex);
      changed.wait(lock, [&] { return taken == given; });
      given = i;
      lock.unlock();
      changed.notify_one();
    }
  });
  std::vector<int> seen;
  for (int i = 1; i <= 1000; ++i) {
    std::unique_lock<Mutex> lock(mutex);
    changed.wait(lock, [&] { return given != taken; });
    seen.push_back(given);
    taken = given;
    lock.unlock();
    changed.notify_one();
  }
  giver.join();
  ASSERT_EQ(seen.size(), 1000U);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
}

// A wait with a timeout and nobody to notify it ends, with the lock held
// again; a lock held elsewhere is not taken by try_lock.
TEST(ThreadsTest, WaitForEndsWithoutNotificationAndTheLockIsHeldAgain) {
  Mutex mutex;
  ConditionVariable never;
  std::unique_lock<Mutex> lock(mutex);
  never.wait_for(lock, std::chrono::milliseconds(20));
  EXPECT_TRUE(lock.owns_lock());
  bool taken_elsewhere = true;
  Thread other([&] {
    taken_elsewhere = mutex.try_lock();
    if (taken_elsewhere) mutex.unlock();
  });
  other.join();
  EXPECT_FALSE(taken_elsewhere);
  lock.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace converter::platform
