// The quoted diagnostic form of a text, as error diagnostics show payloads,
// and the form of a text in a log line.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// Returns `text` between double quotes. Inside, a double quote and a backslash
// get a backslash; tab, CR, LF and NUL become \t, \r, \n and \0; other control
// characters, combining marks, invisible formatting characters, separators
// other than the ASCII space, private-use characters and noncharacters become
// \u{hex} with the code point in lowercase hexadecimal. Everything else,
// non-ASCII letters included, is kept. An invalid UTF-8 sequence is shown as
// \u{fffd}, the character a lossy conversion would put there.
std::string quote_debug(std::string_view text);

// `text` with its control characters (U+0000 to U+001F, U+007F to U+009F)
// written as quote_debug writes them (\n, \r, \t, \0, \u{1b}), each invalid
// UTF-8 sequence as U+FFFD, and everything else as it stands: a line of the
// log then never holds a line break or a terminal control sequence that a
// file name or a file's text brought along.
std::string escape_controls(std::string_view text);

}  // namespace converter
