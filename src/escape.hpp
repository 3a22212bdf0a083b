// The quoted diagnostic form of a text, as error diagnostics show payloads.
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

}  // namespace converter
