// Steps taken in turn within each of a few lanes, the lanes beside each
// other: the files read on several threads add their bookings to their
// client's ledger in walk order, and the ledgers of other clients meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>  // IWYU pragma: keep (std::unique_lock)
#include <vector>

#include "platform/threads.hpp"
#include "thread_annotations.hpp"

namespace converter {

// Turns are numbered from 0; each comes exactly once, on any thread, with a
// step in a lane or to pass. The step of turn n in lane L is taken once
// every turn before n has come and the steps of the turns before n in lane
// L have been taken; steps of other lanes run beside it. A step is taken on
// the thread its turn came on or on one whose turn came later: no thread
// waits for another's turn, and turns come in any order.
class Turns {
 public:
  // Turns beyond the first this many after the oldest one not done wait
  // to come until it is: room for as many as the readers hold ahead.
  static constexpr std::size_t kWindow = 1024;

  // Turns of `lanes` lanes, numbered from 0. Throws std::bad_alloc when
  // memory runs out.
  explicit Turns(std::size_t lanes);

  // Turn `turn` comes with `step` in lane `lane`; the step, which must not
  // throw, is taken now or later (see above). Throws std::bad_alloc when
  // memory runs out to hold the step; the turn has then not come.
  void take(std::size_t turn, std::size_t lane, std::function<void()> step);  // lane < lanes
  // Turn `turn` comes without a step.
  void pass(std::size_t turn) noexcept;
  // Waits until the step of `turn` has been taken (or the turn passed).
  void wait(std::size_t turn);

 private:
  struct Turn {
    bool come = false;
    bool done = false;
    bool running = false;
    std::size_t lane = 0;
    std::function<void()> step;
  };
  // With the lock: the state of `turn`, which lies in the window.
  Turn& at(std::size_t turn) CONVERTER_REQUIRES(mutex_) { return turns_[turn % kWindow]; }
  // With the lock: waits until `turn` lies in the window, and marks it come.
  void come(std::unique_lock<platform::Mutex>& lock, std::size_t turn, std::size_t lane)
      CONVERTER_REQUIRES(mutex_);
  // With the lock: the first turn whose step may be taken now; none: past the last.
  std::size_t ready() CONVERTER_REQUIRES(mutex_);
  // With the lock, which it lets go of while a step runs: takes every
  // step whose time has come and that no other thread is taking. Not
  // checked by clang's check of the locks, which cannot follow a lock let
  // go of and taken again through the caller's unique_lock.
  void take_ready(std::unique_lock<platform::Mutex>& lock) noexcept
      CONVERTER_NO_THREAD_SAFETY_ANALYSIS;
  // With the lock: notes `turn` done and moves the window past it.
  void finish(std::size_t turn) CONVERTER_REQUIRES(mutex_);

  platform::Mutex mutex_;
  platform::ConditionVariable changed_;
  // a ring of kWindow, from the first turn not done
  std::vector<Turn> turns_ CONVERTER_GUARDED_BY(mutex_);
  std::size_t first_ CONVERTER_GUARDED_BY(mutex_) = 0;  // the first turn not done
  std::size_t end_ CONVERTER_GUARDED_BY(mutex_) = 0;    // past the last turn that came
  // by lane: a thread is taking one of its steps
  std::vector<char> busy_ CONVERTER_GUARDED_BY(mutex_);
  // by lane, for ready(): a step before is not taken
  std::vector<char> waiting_ CONVERTER_GUARDED_BY(mutex_);
};

}  // namespace converter
