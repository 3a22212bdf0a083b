// The local time, as log lines show it.
#pragma once

#include <ctime>

namespace converter::platform {

// `time` broken down in the local time zone.
std::tm local_time(std::time_t time);

}  // namespace converter::platform
