// An open file, folder or console of the system, owned: a POSIX descriptor
// or a Windows HANDLE, closed when its owner goes.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "expected.hpp"
#include "io_error.hpp"

namespace converter::platform {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

// Owns one native handle, or none; moved, never copied.
class Handle {
 public:
  // The value of no handle: -1, which is what a failed POSIX open returns and
  // what Windows calls INVALID_HANDLE_VALUE.
#ifdef _WIN32
  static inline const NativeHandle kClosed = reinterpret_cast<NativeHandle>(std::intptr_t{-1});
#else
  static constexpr NativeHandle kClosed = -1;
#endif

  Handle() = default;
  explicit Handle(NativeHandle value) : value_(value) {}
  Handle(Handle&& other) noexcept : value_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  NativeHandle get() const { return value_; }
  bool is_open() const { return value_ != kClosed; }

  // Gives up ownership: the caller closes the value returned.
  NativeHandle release() { return std::exchange(value_, kClosed); }

  // Closes the handle held, if any, ignoring the system's complaint, and
  // takes `value`.
  void reset(NativeHandle value = kClosed) {
    (void)close();
    value_ = value;
  }

  // Closes the handle held, if any. Fails with the OS error of the close;
  // the handle is closed either way.
  Status<IoError> close();

 private:
  NativeHandle value_ = kClosed;
};

// Writes all of `bytes` to `handle`, in as few system calls as the system
// allows (one, for a line). Fails with the OS error of the first failed
// call, or with the kind WriteZero when the system takes no byte.
Status<IoError> write_all(NativeHandle handle, std::string_view bytes);

}  // namespace converter::platform
