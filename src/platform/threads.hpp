// The threads of a run, and the lock and condition variable they share.
//
// On Windows they are the system's own: threads started with
// _beginthreadex and joined by waiting for their handle, a slim
// reader/writer lock taken exclusively, and CONDITION_VARIABLE. The C++
// library of the MinGW-w64 build makes std::thread, std::mutex and
// std::condition_variable of its pthread layer, whose lock lost a wake-up
// under load: a reader thread waited for ever on the lock that the start or
// the end of a thread takes there, and the run waited for it (3 of about 90
// runs of the unit tests under 32-bit Wine, 8 to 10 of them at once; none of
// 100 runs with these). Elsewhere the standard ones, inside classes of the
// same shape, so that clang's check of the locks knows them
// (thread_annotations.hpp).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#include <thread>
#endif

#include "thread_annotations.hpp"

namespace converter::platform {

// A thread running one function. Unlike std::thread, one still running
// when its object goes is waited for, not the end of the program.
class Thread {
 public:
  Thread() = default;
  // Starts `body` on a new thread; what it throws ends the program, as
  // with std::thread. Throws std::system_error when no thread starts.
  explicit Thread(std::function<void()> body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  bool joinable() const;
  // Waits for the thread's end. Only when joinable().
  void join();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  std::thread thread_;
#endif
};

// A lock for std::lock_guard and std::unique_lock (annotated for it
// below); not recursive. On Windows a slim reader/writer lock taken
// exclusively, elsewhere a std::mutex.
class CONVERTER_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

#ifdef _WIN32
  void lock() noexcept CONVERTER_ACQUIRE();
  bool try_lock() noexcept CONVERTER_TRY_ACQUIRE(true);
  void unlock() noexcept CONVERTER_RELEASE();
#else
  void lock() CONVERTER_ACQUIRE() { native_.lock(); }
  bool try_lock() noexcept CONVERTER_TRY_ACQUIRE(true) { return native_.try_lock(); }
  void unlock() noexcept CONVERTER_RELEASE() { native_.unlock(); }
#endif

 private:
  friend class ConditionVariable;
#ifdef _WIN32
  void* state_ = nullptr;  // an SRWLOCK, which starts as all zero bits
#else
  std::mutex native_;
#endif
};

}  // namespace converter::platform

// std::lock_guard and std::unique_lock of a platform::Mutex (a
// specialisation for a type of the program, which the standard permits),
// annotated for clang's check of the locks (thread_annotations.hpp): those
// of the C++ library carry no annotations, and code takes a lock as
// anywhere else. A unique_lock has the members the check can follow, no
// more: none is made without its mutex, moved, swapped, released or made
// with try_to_lock (each a compile error; take the lock with defer_lock and
// try_lock instead).
namespace std {

template <>
class CONVERTER_SCOPED_CAPABILITY lock_guard<converter::platform::Mutex> {
 public:
  using mutex_type = converter::platform::Mutex;

  explicit lock_guard(mutex_type& mutex) CONVERTER_ACQUIRE(mutex) : mutex_(mutex) { mutex.lock(); }
  lock_guard(mutex_type& mutex, adopt_lock_t) noexcept CONVERTER_REQUIRES(mutex) : mutex_(mutex) {}
  ~lock_guard() CONVERTER_RELEASE() { mutex_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  mutex_type& mutex_;
};

template <>
class CONVERTER_SCOPED_CAPABILITY unique_lock<converter::platform::Mutex> {
 public:
  using mutex_type = converter::platform::Mutex;

  explicit unique_lock(mutex_type& mutex) CONVERTER_ACQUIRE(mutex) : mutex_(mutex) {
    mutex.lock();
    owns_ = true;
  }
  unique_lock(mutex_type& mutex, defer_lock_t) noexcept CONVERTER_EXCLUDES(mutex) : mutex_(mutex) {}
  unique_lock(mutex_type& mutex, adopt_lock_t) noexcept CONVERTER_REQUIRES(mutex)
      : mutex_(mutex), owns_(true) {}
  ~unique_lock() CONVERTER_RELEASE() {
    if (owns_) mutex_.unlock();
  }
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;

  // Only as the check of the locks allows: lock and try_lock when it holds
  // no lock, unlock when it holds one.
  void lock() CONVERTER_ACQUIRE() {
    mutex_.lock();
    owns_ = true;
  }
  bool try_lock() noexcept CONVERTER_TRY_ACQUIRE(true) {
    owns_ = mutex_.try_lock();
    return owns_;
  }
  void unlock() noexcept CONVERTER_RELEASE() {
    mutex_.unlock();
    owns_ = false;
  }

  bool owns_lock() const noexcept { return owns_; }
  explicit operator bool() const noexcept { return owns_; }
  mutex_type* mutex() const noexcept { return &mutex_; }

 private:
  mutex_type& mutex_;
  bool owns_ = false;
};

}  // namespace std

namespace converter::platform {

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  // Lets go of `lock`, waits for a notification (or wakes without one, as
  // any condition variable may), and takes `lock` again.
  void wait(std::unique_lock<Mutex>& lock);
  // Waits as wait() until `done()` says so; `done` is asked under the lock
  // (a lambda says so with CONVERTER_REQUIRES, which clang cannot follow
  // into here).
  template <typename Done>
  void wait(std::unique_lock<Mutex>& lock, Done done) CONVERTER_NO_THREAD_SAFETY_ANALYSIS {
    while (!done()) wait(lock);
  }
  // As wait(), for at most about `timeout`.
  void wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);

 private:
#ifdef _WIN32
  void* state_ = nullptr;  // a CONDITION_VARIABLE, which starts as all zero bits
#else
  std::condition_variable native_;
#endif
};

}  // namespace converter::platform
