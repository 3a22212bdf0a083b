#include "turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/threads.hpp"

namespace converter {
namespace {

// Turns begun in order on many threads, as the readers begin files, come
// in any order (each after a wait of its own); each lane's steps are taken
// in the order of their turns, never two of one lane at once, a step of one
// lane is taken while a slow step of another is under way, and every step
// is taken by the time each thread's last turn has come.
TEST(TurnsTest, EachLanesStepsInTurnOrderTheLanesBesideEachOther) {
  constexpr std::size_t kTurns = 60;
  constexpr std::size_t kLanes = 3;
  Turns turns(kLanes);
  platform::Mutex mutex;
  std::vector<std::vector<std::size_t>> taken(kLanes);
  std::vector<int> running(kLanes, 0);
  bool beside = false;  // a step of lane 1 taken while turn 0 (lane 0) was under way
  bool slow_running = false;
  // Every fifth turn passes.
  const auto lane_of = [](std::size_t turn) { return turn % 5 == 4 ? kLanes : turn % kLanes; };
  std::atomic<std::size_t> next{0};
  std::vector<platform::Thread> threads;
  for (std::size_t thread = 0; thread < 6; ++thread) {
    threads.emplace_back([&] {
      for (std::size_t turn = next++; turn < kTurns; turn = next++) {
        // Later turns come sooner than earlier ones.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (6 - turn % 6)));
        const std::size_t lane = lane_of(turn);
        if (lane == kLanes) {
          turns.pass(turn);
          continue;
        }
        turns.take(turn, lane, [&, turn, lane] {
          {
            const std::lock_guard<platform::Mutex> lock(mutex);
            EXPECT_EQ(running[lane]++, 0) << turn;
            taken[lane].push_back(turn);
            if (lane == 1 && slow_running) beside = true;
            if (turn == 0) slow_running = true;
          }
          if (turn == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          const std::lock_guard<platform::Mutex> lock(mutex);
          if (turn == 0) slow_running = false;
          --running[lane];
        });
      }
    });
  }
  for (platform::Thread& thread : threads) thread.join();
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::vector<std::size_t> expected;
    for (std::size_t turn = 0; turn < kTurns; ++turn) {
      if (lane_of(turn) == lane) expected.push_back(turn);
    }
    EXPECT_EQ(taken[lane], expected) << "lane " << lane;
  }
  EXPECT_TRUE(beside);
}

// A turn whose step waits for an earlier one is taken by the thread that
// brings that one; wait() returns once it is.
TEST(TurnsTest, AStepWaitingForAnEarlierTurnIsTakenWhenThatTurnComes) {
  Turns turns(1);
  std::vector<int> order;
  turns.take(1, 0, [&] { order.push_back(1); });
  EXPECT_TRUE(order.empty());  // turn 0 has not come
  platform::Thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    turns.take(0, 0, [&] { order.push_back(0); });
  });
  turns.wait(1);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  late.join();
  turns.pass(2);
  turns.wait(2);
}

}  // namespace
}  // namespace converter
