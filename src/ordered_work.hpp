// Work done on a few threads, its results taken in the order it was given.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/threads.hpp"
#include "thread_annotations.hpp"

namespace converter {

// Runs `work` on each input given, on threads of its own, and hands the
// results back in the order the inputs were given, whatever order the
// threads finish in: what is done with them stays the same on every run.
// Inputs are begun in the order they were given. Without threads, each
// input is worked on the calling thread when it is given.
template <typename Input, typename Result>
class OrderedWork {
 public:
  // `work(input, thread)` with `thread` below `threads` (0 without threads).
  // It runs beside itself on other threads and beside the owner's own code.
  using Work = std::function<Result(Input& input, std::size_t thread)>;

  // Throws what starting a thread throws (std::system_error), with no
  // thread left running.
  OrderedWork(std::size_t threads, Work work) : work_(std::move(work)) {
    try {
      threads_.reserve(threads);
      for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i] { run(i); });
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // Waits for the inputs begun; the results not taken and the inputs not
  // begun are dropped.
  ~OrderedWork() { stop(); }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Gives `input` to be worked on.
  void submit(Input input) {
    std::unique_lock<platform::Mutex> lock(mutex_);
    slots_.push_back(Slot{std::move(input), {}, {}, false});
    if (threads_.empty()) {
      Slot& slot = slots_.back();
      ++next_;
      lock.unlock();
      finish(slot, 0);
      return;
    }
    lock.unlock();
    begun_or_stopped_.notify_one();
  }

  // Inputs given whose results have not been taken.
  std::size_t pending() const {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    return slots_.size();
  }

  // Whether the result of the first input given whose result has not been
  // taken is there, so that take() returns at once. Only when pending().
  bool ready() const {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    return slots_.front().done;
  }

  // The result of the first input given whose result has not been taken,
  // once it is there; rethrows what its work threw. Only when pending().
  Result take() {
    std::unique_lock<platform::Mutex> lock(mutex_);
    done_.wait(lock, [this]() CONVERTER_REQUIRES(mutex_) { return slots_.front().done; });
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    --next_;
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.result);
  }

 private:
  struct Slot {
    Input input;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done;
  };

  // Works on `slot` without the lock: the deque keeps its elements in
  // place while others are added at the back or taken from the front, and
  // a slot is taken only once it is done.
  void finish(Slot& slot, std::size_t thread) {
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result.emplace(work_(slot.input, thread));
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard<platform::Mutex> lock(mutex_);
      slot.result = std::move(result);
      slot.error = error;
      slot.done = true;
    }
    done_.notify_one();
  }

  void stop() {
    {
      const std::lock_guard<platform::Mutex> lock(mutex_);
      stopping_ = true;
    }
    begun_or_stopped_.notify_all();
    for (platform::Thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void run(std::size_t thread) {
    for (;;) {
      std::unique_lock<platform::Mutex> lock(mutex_);
      begun_or_stopped_.wait(
          lock, [this]() CONVERTER_REQUIRES(mutex_) { return stopping_ || next_ < slots_.size(); });
      if (stopping_) return;
      Slot& slot = slots_[next_++];
      lock.unlock();
      finish(slot, thread);
    }
  }

  Work work_;
  mutable platform::Mutex mutex_;
  platform::ConditionVariable begun_or_stopped_;
  platform::ConditionVariable done_;
  std::deque<Slot> slots_ CONVERTER_GUARDED_BY(mutex_);  // from the first not taken
  std::size_t next_ CONVERTER_GUARDED_BY(mutex_) = 0;    // the first slot not begun
  bool stopping_ CONVERTER_GUARDED_BY(mutex_) = false;
  std::vector<platform::Thread> threads_;  // last: started once the rest is made
};

}  // namespace converter
