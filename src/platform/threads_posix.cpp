#include "platform/threads.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace converter::platform {

Thread::Thread(std::function<void()> body) : thread_(std::move(body)) {}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

bool Thread::joinable() const { return thread_.joinable(); }

void Thread::join() { thread_.join(); }

void ConditionVariable::notify_one() noexcept { native_.notify_one(); }
void ConditionVariable::notify_all() noexcept { native_.notify_all(); }

// The standard condition variable waits with a std::unique_lock of the
// std::mutex inside `lock`'s Mutex: one that takes that mutex as held and
// lets go of it again without unlocking, since `lock` holds it before and
// after.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  std::unique_lock<std::mutex> native(lock.mutex()->native_, std::adopt_lock);
  native_.wait(native);
  (void)native.release();
}

void ConditionVariable::wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> native(lock.mutex()->native_, std::adopt_lock);
  (void)native_.wait_for(native, timeout);
  (void)native.release();
}

}  // namespace converter::platform
