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
// 100 runs with these). Elsewhere the standard ones.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#include <thread>
#endif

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

#ifdef _WIN32

// A lock for std::lock_guard and std::unique_lock; not recursive.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  friend class ConditionVariable;
  void* state_ = nullptr;  // an SRWLOCK, which starts as all zero bits
};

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
  // Waits as wait() until `done()` says so; `done` is asked under the lock.
  template <typename Done>
  void wait(std::unique_lock<Mutex>& lock, Done done) {
    while (!done()) wait(lock);
  }
  // As wait(), for at most about `timeout`.
  void wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout);

 private:
  void* state_ = nullptr;  // a CONDITION_VARIABLE, which starts as all zero bits
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

}  // namespace converter::platform
