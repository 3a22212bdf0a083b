/*
 * Passes calls on to the std::thread member, except that destruction and move assignment first
 * join a thread still held, where std::thread itself would end the program.
 */
#include "platform/threads.hpp"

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

}  // namespace converter::platform
