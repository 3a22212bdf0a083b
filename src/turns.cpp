#include "turns.hpp"

#include <algorithm>
#include <utility>

namespace converter {

Turns::Turns(std::size_t lanes) : turns_(kWindow), busy_(lanes, 0), waiting_(lanes, 0) {}

void Turns::come(std::unique_lock<platform::Mutex>& lock, std::size_t turn, std::size_t lane) {
  changed_.wait(lock, [&]() CONVERTER_REQUIRES(mutex_) { return turn < first_ + kWindow; });
  Turn& mine = at(turn);
  mine.come = true;
  mine.lane = lane;
  if (turn >= end_) end_ = turn + 1;
}

std::size_t Turns::ready() {
  // The readers are at most a few dozen files ahead of the filing: the
  // turns looked at are few. A step may be taken while every turn before
  // it has come and none of its lane before it waits.
  std::fill(waiting_.begin(), waiting_.end(), 0);
  for (std::size_t turn = first_; turn < end_; ++turn) {
    const Turn& each = at(turn);
    if (!each.come) return end_;
    if (each.done) continue;
    if (!each.running && waiting_[each.lane] == 0 && busy_[each.lane] == 0) return turn;
    waiting_[each.lane] = 1;
  }
  return end_;
}

void Turns::finish(std::size_t turn) {
  at(turn).done = true;
  while (first_ < end_ && at(first_).done) {
    at(first_) = Turn{};
    ++first_;
  }
  changed_.notify_all();
}

void Turns::take_ready(std::unique_lock<platform::Mutex>& lock) noexcept {
  for (std::size_t turn = ready(); turn < end_; turn = ready()) {
    Turn& next = at(turn);
    const std::size_t lane = next.lane;
    next.running = true;
    busy_[lane] = 1;
    std::function<void()> step = std::move(next.step);
    lock.unlock();
    step();
    lock.lock();
    busy_[lane] = 0;
    finish(turn);
  }
}

void Turns::take(std::size_t turn, std::size_t lane, std::function<void()> step) {
  std::unique_lock<platform::Mutex> lock(mutex_);
  come(lock, turn, lane);
  at(turn).step = std::move(step);
  take_ready(lock);
}

void Turns::pass(std::size_t turn) noexcept {
  std::unique_lock<platform::Mutex> lock(mutex_);
  come(lock, turn, 0);
  finish(turn);
  take_ready(lock);
}

void Turns::wait(std::size_t turn) {
  std::unique_lock<platform::Mutex> lock(mutex_);
  changed_.wait(lock, [&]() CONVERTER_REQUIRES(mutex_) { return turn < first_ || at(turn).done; });
}

}  // namespace converter
