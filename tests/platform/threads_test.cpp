#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "thread_annotations.hpp"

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
    const bool taken = mutex.try_lock();
    if (taken) mutex.unlock();
    taken_elsewhere = taken;
  });
  other.join();
  EXPECT_FALSE(taken_elsewhere);
  lock.unlock();
  const bool free_again = mutex.try_lock();
  EXPECT_TRUE(free_again);
  if (free_again) mutex.unlock();
}

// Whether a thread other than the caller could take `mutex` now.
bool free_elsewhere(Mutex& mutex) {
  bool taken = false;
  Thread other([&] {
    const bool got = mutex.try_lock();
    if (got) mutex.unlock();
    taken = got;
  });
  other.join();
  return taken;
}

// The lock taken and given back in ways the check of the locks cannot
// follow through the test's macros.
void take_and_give_back_with_unique_lock(Mutex& mutex) CONVERTER_NO_THREAD_SAFETY_ANALYSIS {
  {
    std::unique_lock<Mutex> lock(mutex, std::defer_lock);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_EQ(lock.mutex(), &mutex);
    EXPECT_TRUE(free_elsewhere(mutex));
    ASSERT_TRUE(lock.try_lock());
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(free_elsewhere(mutex));
    lock.unlock();
    EXPECT_FALSE(static_cast<bool>(lock));
    EXPECT_TRUE(free_elsewhere(mutex));
    lock.lock();
    EXPECT_TRUE(static_cast<bool>(lock));
    EXPECT_FALSE(free_elsewhere(mutex));
  }
  EXPECT_TRUE(free_elsewhere(mutex));
  mutex.lock();
  {
    const std::lock_guard<Mutex> adopted(mutex, std::adopt_lock);
    EXPECT_FALSE(free_elsewhere(mutex));
  }
  EXPECT_TRUE(free_elsewhere(mutex));
}

// std::unique_lock and std::lock_guard of a Mutex (the project's own, for
// the check of the locks) hold the lock exactly while they say so: taken
// late, given back early, taken again, let go of at their end, adopted.
TEST(ThreadsTest, UniqueLockHoldsTheLockExactlyWhileItSaysSo) {
  Mutex mutex;
  take_and_give_back_with_unique_lock(mutex);
}

}  // namespace
}  // namespace converter::platform
