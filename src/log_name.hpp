// The name of the run's log file in the working folder: the log writes it,
// and the walk must know it so as never to read it as an input.
#pragma once

#include <string_view>

namespace converter::log {

inline constexpr std::string_view kBaseName = "log";
inline constexpr std::string_view kSuffix = "txt";

}  // namespace converter::log
