// A value or an error, for operations whose failure is an ordinary outcome.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace converter {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<E> unexpected(E error) {
  return Unexpected<E>{std::move(error)};
}

// Holds either a T (success) or an E (failure). Accessing the side that is not
// held is a programming error and is not checked beyond std::get's own check.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Unexpected<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() { return std::get<1>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Marks success where a Status is returned: `return kSuccess;`.
struct Success {};
inline constexpr Success kSuccess{};

// The result of an operation that produces nothing on success: success, or
// the error. It must be looked at; dropping one unread is a compiler warning
// (a deliberate drop says so with a cast to void). Read it by asking:
//
//   if (auto status = file.write_all(bytes); status.failed()) return status;
template <typename E>
class [[nodiscard]] Status {
 public:
  Status(Success) {}
  Status(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  bool failed() const { return error_.has_value(); }

  // The error; only when failed().
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace converter
