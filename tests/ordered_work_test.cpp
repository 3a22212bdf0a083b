/*
 * Checks that OrderedWork gives results back in the order of submission, however many threads work
 * on them. submit queues an input, take returns the oldest result not yet taken or throws what its
 * work threw, and pending counts the inputs whose results are still to be taken.
 */
#include "ordered_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace converter {
namespace {

// The first inputs take longest, so that the threads finish them last.
TEST(OrderedWorkTest, ResultsComeInTheOrderTheInputsWereGiven) {
  for (const std::size_t threads : {0U, 1U, 4U}) {
    std::atomic<std::size_t> highest_thread{0};
    OrderedWork<int, std::string> work(threads, [&](int& input, std::size_t thread) {
      // Inputs 0 to 7 sleep from 8 ms down to 1 ms, the later ones not at all.
      std::this_thread::sleep_for(std::chrono::milliseconds(input < 8 ? 8 - input : 0));
      highest_thread = std::max<std::size_t>(highest_thread, thread);
      return "result " + std::to_string(input);
    });
    std::vector<std::string> taken;
    for (int i = 0; i < 40; ++i) {
      work.submit(i);
      if (work.pending() > 6) taken.push_back(work.take());
    }
    while (work.pending() > 0) taken.push_back(work.take());
    ASSERT_EQ(taken.size(), 40U) << threads << " threads";
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(taken[static_cast<std::size_t>(i)], "result " + std::to_string(i))
          << threads << " threads";
    }
    // Thread numbers start at 0. With 0 threads the bound is 1, so the work must still see number
    // 0.
    EXPECT_LT(highest_thread, std::max<std::size_t>(threads, 1)) << threads << " threads";
  }
}

TEST(OrderedWorkTest, WhatAWorkThrowsComesWithItsResultAndTheRestGoesOn) {
  for (const std::size_t threads : {0U, 3U}) {
    OrderedWork<int, int> work(threads, [](int& input, std::size_t) {
      if (input == 1) throw std::runtime_error("input 1");
      return input * 10;
    });
    for (int i = 0; i < 3; ++i) work.submit(i);
    EXPECT_EQ(work.take(), 0) << threads << " threads";
    // The throwing take uses up its place, so the next one gives the result of input 2.
    EXPECT_THROW((void)work.take(), std::runtime_error) << threads << " threads";
    EXPECT_EQ(work.take(), 20) << threads << " threads";
    EXPECT_EQ(work.pending(), 0U);
  }
}

// Results never taken and inputs never begun go with the work; its end
// waits for what is being worked on.
TEST(OrderedWorkTest, EndsWithResultsNotTaken) {
  std::atomic<int> begun{0};
  {
    OrderedWork<int, int> work(2, [&](int& input, std::size_t) {
      ++begun;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return input;
    });
    for (int i = 0; i < 100; ++i) work.submit(i);
    EXPECT_EQ(work.take(), 0);
  }
  EXPECT_GE(begun.load(), 1);
  // All 100 inputs would keep two threads busy for about 250 ms, while the work ends soon after
  // the first result.
  EXPECT_LT(begun.load(), 100);
}

}  // namespace
}  // namespace converter
