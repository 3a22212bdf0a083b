// How the log, the summary and a merged file's mark show text taken from a
// file, and counts of records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace converter::formats {

// `text` from a file as a reason shows it: valid UTF-8 (U+FFFD for what is
// not), at most 40 characters, then "..." when it is longer, so that a
// reason stays one line whatever the file holds.
std::string quote_text(std::string_view text);

// "1 record", "17 records".
std::string records_text(std::size_t count);

}  // namespace converter::formats
