/*
 * Builds threads, locks and condition variables directly on the Win32 API. The constructor hands a
 * heap copy of the function to run_body; the handle it gets back makes the thread joinable until
 * join() closes it or a move takes it. Mutex and ConditionVariable have their pointer member used
 * in place as the system's object, so waiting and waking work on the same address.
 */
#include "platform/threads.hpp"

#include <process.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/win32.hpp"

namespace converter::platform {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "a lock and a condition variable are one pointer, all zero bits at the start");

PSRWLOCK srw(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE condition(void*& state) {
  return reinterpret_cast<PCONDITION_VARIABLE>(&state);
}

unsigned __stdcall run_body(void* body) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  try {
    (*owned)();
  } catch (...) {
    std::terminate();
  }
  return 0;
}

}  // namespace

Thread::Thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // Until release() both sides point at the function, but release() only forgets the pointer, so a
  // thread that has already finished and deleted it does no harm. When the start fails, `owned`
  // still frees it.
  const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, run_body, owned.get(), 0, nullptr);
  if (handle == 0) {
    throw std::system_error(errno, std::generic_category(), "cannot start a thread");
  }
  (void)owned.release();  // the thread's own now: run_body deletes it
  handle_ = reinterpret_cast<void*>(handle);
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Overwriting a live handle would leak it and leave its thread running with nobody to wait for
    // it.
    if (joinable()) join();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

bool Thread::joinable() const { return handle_ != nullptr; }

void Thread::join() {
  ::WaitForSingleObject(handle_, INFINITE);
  ::CloseHandle(handle_);
  // Makes joinable() false, so that the destructor does not wait on the closed handle.
  handle_ = nullptr;
}

void Mutex::lock() noexcept { ::AcquireSRWLockExclusive(srw(state_)); }
bool Mutex::try_lock() noexcept { return ::TryAcquireSRWLockExclusive(srw(state_)) != 0; }
void Mutex::unlock() noexcept { ::ReleaseSRWLockExclusive(srw(state_)); }

void ConditionVariable::notify_one() noexcept { ::WakeConditionVariable(condition(state_)); }
void ConditionVariable::notify_all() noexcept { ::WakeAllConditionVariable(condition(state_)); }

// The last argument, 0, means the lock is held exclusively, as Mutex::lock() takes it; the caller
// must hold it on entry.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // Without a timeout the wait ends only when woken: the caller looks at
  // its state afterwards, as after any wake-up.
  (void)::SleepConditionVariableSRW(condition(state_), srw(lock.mutex()->state_), INFINITE, 0);
}

void ConditionVariable::wait_for(std::unique_lock<Mutex>& lock, std::chrono::milliseconds timeout) {
  const auto count = timeout.count();
  // INFINITE is the largest DWORD, 4294967295, so a timeout that long or longer becomes 4294967294
  // ms, about 49.7 days, rather than an endless wait; -5 becomes 0.
  const DWORD milliseconds =
      count <= 0 ? 0 : (count >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(count));
  // A timeout is no failure: the caller looks at its state either way.
  (void)::SleepConditionVariableSRW(condition(state_), srw(lock.mutex()->state_), milliseconds, 0);
}

}  // namespace converter::platform
