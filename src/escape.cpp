/*
 * Turns arbitrary bytes into printable text, one decoded character at a time, dropping from the
 * front of the input the length the decoder reports. The quoted form escapes whatever the table of
 * ranges covers, the log form control characters only. Both try the short escapes before the hex
 * form, so a control character reads the same in either.
 */
#include "escape.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "utf8.hpp"

namespace converter {

namespace {

struct Range {
  char32_t first;
  // Inclusive; a single character has both ends equal.
  char32_t last;
};

// Characters a reader cannot see or tell apart when printed as they are.
constexpr std::array kHidden = {
    Range{0x0000, 0x001F},    Range{0x007F, 0x00A0},   Range{0x00AD, 0x00AD},
    Range{0x0300, 0x036F},    Range{0x0483, 0x0489},   Range{0x0591, 0x05BD},
    Range{0x0600, 0x0605},    Range{0x0610, 0x061A},   Range{0x061C, 0x061C},
    Range{0x064B, 0x065F},    Range{0x0670, 0x0670},   Range{0x06D6, 0x06DD},
    Range{0x06DF, 0x06E4},    Range{0x06E7, 0x06E8},   Range{0x06EA, 0x06ED},
    Range{0x070F, 0x070F},    Range{0x1680, 0x1680},   Range{0x180E, 0x180E},
    Range{0x1AB0, 0x1AFF},    Range{0x1DC0, 0x1DFF},   Range{0x2000, 0x200F},
    Range{0x2028, 0x202F},    Range{0x205F, 0x206F},   Range{0x20D0, 0x20FF},
    Range{0x3000, 0x3000},    Range{0xE000, 0xF8FF},   Range{0xFDD0, 0xFDEF},
    Range{0xFE00, 0xFE0F},    Range{0xFE20, 0xFE2F},   Range{0xFEFF, 0xFEFF},
    Range{0xFFF9, 0xFFFB},    Range{0xE0000, 0xE007F}, Range{0xE0100, 0xE01EF},
    Range{0xF0000, 0x10FFFF},
};

bool is_hidden(char32_t c) {
  // The mask drops bit 0 and all above bit 15, so one test serves every plane: 0x1FFFE and 0x1FFFF
  // both give 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return true;  // the noncharacters U+xFFFE and U+xFFFF
  for (const Range& r : kHidden) {
    if (c < r.first) return false;  // the table is sorted
    if (c <= r.last) return true;
  }
  return false;
}

void append_hex_escape(std::string& out, char32_t c) {
  // Room for any 32-bit value: eight digits make 12 characters, plus the terminator.
  std::array<char, 16> buffer{};
  const int n = std::snprintf(buffer.data(), buffer.size(), "\\u{%x}", static_cast<unsigned>(c));
  out.append(buffer.data(), static_cast<std::size_t>(n));
}

// Appends the escape of a character that has a short one; false for others.
bool append_short_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\t': out += "\\t"; return true;
    case '\r': out += "\\r"; return true;
    case '\n': out += "\\n"; return true;
    case '\0': out += "\\0"; return true;
    default: return false;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    const char32_t c = d.scalar;
    if (append_short_escape(out, c)) {
      text.remove_prefix(d.length);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // U+FFFD is not in the table, so a genuine one is kept and only a broken sequence is
        // escaped.
        if (!d.valid || is_hidden(c)) {
          append_hex_escape(out, c);
        } else {
          out.append(text.substr(0, d.length));
        }
    }
    text.remove_prefix(d.length);
  }
  out.push_back('"');
  return out;
}

std::string escape_controls(std::string_view text) {
  // Bytes from 0x80 up need decoding, as they may form U+0080 to U+009F or be invalid.
  const bool plain = std::all_of(text.begin(), text.end(), [](char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x20 && b < 0x7F;
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    if (!d.valid) {
      utf8::append(out, 0xFFFD);
    } else if (is_control(d.scalar)) {
      if (!append_short_escape(out, d.scalar)) append_hex_escape(out, d.scalar);
    } else {
      // Backslashes stay single, so a line feed and a literal \n look alike in the result.
      out.append(text.substr(0, d.length));
    }
    text.remove_prefix(d.length);
  }
  return out;
}

}  // namespace converter
