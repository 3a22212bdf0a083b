// The guide that ships beside the program in the release ZIP, LIESMICH.txt:
// how a run knows it among the files of its folder, where the clerk unpacks
// it with the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace converter {

// The guide's name in the release ZIP.
inline constexpr std::string_view kGuideName = "LIESMICH.txt";

// The guide's first line, its title, in UTF-8 (as LIESMICH.txt has it).
inline constexpr std::string_view kGuideTitle =
    "OLVEX DATEV-LODAS-ZUSAMMENF\xC3\x9CHRUNG - ANLEITUNG";

// How many of a file's first bytes guide_start needs: the byte-order mark,
// the title and its line break.
inline constexpr std::size_t kGuideStartSize = 3 + kGuideTitle.size() + 2;

// Whether `name` is the guide's name, ASCII letters in any case, as Windows
// finds a file by its name.
bool named_as_guide(std::string_view name);

// Whether `start`, a file's first kGuideStartSize bytes (all of them when it
// is shorter), is the start of the guide as the releases ship it: its first
// line is kGuideTitle, with or without the UTF-8 byte-order mark before it,
// and ends in CR LF, LF or the end of the file. A name alone never tells:
// another file of that name (a note, an import file) is read as any other.
bool starts_as_guide(std::string_view start);

}  // namespace converter
