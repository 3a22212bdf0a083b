// The one call that differs is too small for a file per system.
#include "platform/local_time.hpp"

namespace converter::platform {

std::tm local_time(std::time_t time) {
  std::tm broken_down{};
#ifdef _WIN32
  localtime_s(&broken_down, &time);
#else
  localtime_r(&time, &broken_down);
#endif
  return broken_down;
}

}  // namespace converter::platform
