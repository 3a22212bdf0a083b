// What clang's check of the locks finds in code that uses them wrongly.
// Each comment of clang's -verify form names the warning the line after it
// must draw, word for word, and no other line may draw any. Compiled, never
// run, by the test thread_annotations of a clang build (clang -fsyntax-only
// -Xclang -verify -Wthread-safety): an annotation that went missing, or
// macros that expand to nothing under clang, fail it.
#include <mutex>

#include "platform/threads.hpp"
#include "thread_annotations.hpp"

namespace {

using converter::platform::ConditionVariable;
using converter::platform::Mutex;

class Counter {
 public:
  void unguarded_write() {
    // expected-warning@+1 {{writing variable 'count_' requires holding mutex 'mutex_' exclusively}}
    ++count_;
  }
  int unguarded_read() const {
    // expected-warning@+1 {{reading variable 'count_' requires holding mutex 'mutex_'}}
    return count_;
  }
  void under_lock_guard() {
    const std::lock_guard<Mutex> lock(mutex_);
    ++count_;
  }
  void under_unique_lock() {
    std::unique_lock<Mutex> lock(mutex_);
    ++count_;
    lock.unlock();
    // expected-warning@+1 {{writing variable 'count_' requires holding mutex 'mutex_' exclusively}}
    ++count_;
    lock.lock();
    ++count_;
  }
  void deferred() {
    std::unique_lock<Mutex> lock(mutex_, std::defer_lock);
    // expected-warning@+1 {{writing variable 'count_' requires holding mutex 'mutex_' exclusively}}
    ++count_;
    lock.lock();
    ++count_;
  }
  void adopted() {
    mutex_.lock();
    const std::lock_guard<Mutex> lock(mutex_, std::adopt_lock);
    ++count_;
  }
  void tried() {
    if (mutex_.try_lock()) {
      ++count_;
      mutex_.unlock();
    }
    std::unique_lock<Mutex> lock(mutex_, std::defer_lock);
    if (lock.try_lock()) ++count_;
  }
  void calls_without_the_lock() {
    // expected-warning@+1 {{calling function 'add' requires holding mutex 'mutex_' exclusively}}
    add();
  }
  void calls_with_the_lock() {
    const std::lock_guard<Mutex> lock(mutex_);
    add();
  }
  void locks_twice() {
    // expected-note@+1 {{mutex acquired here}}
    const std::lock_guard<Mutex> lock(mutex_);
    // expected-warning@+1 {{acquiring mutex 'mutex_' that is already held}}
    mutex_.lock();
  }
  void keeps_the_lock() {
    // expected-note@+1 {{mutex acquired here}}
    mutex_.lock();
    // expected-warning@+1 {{mutex 'mutex_' is still held at the end of function}}
  }
  void waits_with_a_condition_that_says_so() {
    std::unique_lock<Mutex> lock(mutex_);
    changed_.wait(lock, [this]() CONVERTER_REQUIRES(mutex_) { return count_ > 0; });
  }
  void waits_with_a_condition_that_does_not_say_so() {
    std::unique_lock<Mutex> lock(mutex_);
    changed_.wait(lock, [this] {
      // expected-warning@+1 {{reading variable 'count_' requires holding mutex 'mutex_'}}
      return count_ > 0;
    });
  }

 private:
  void add() CONVERTER_REQUIRES(mutex_) { ++count_; }

  mutable Mutex mutex_;
  ConditionVariable changed_;
  int count_ CONVERTER_GUARDED_BY(mutex_) = 0;
};

}  // namespace
