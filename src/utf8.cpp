/*
 * Converts text between UTF-8, UTF-16 and Windows code page 1252, and tests code points for white
 * space. The functions that read UTF-8 share one loop: decode() takes the step at the front of the
 * view, its scalar or a replacement is used, and its length is dropped from the view. Code points
 * are written as UTF-8 by append(). Nothing is kept between calls, and the converters do not
 * report bad input: it shows in the result as U+FFFD, or as "?" in code page 1252.
 */
#include "utf8.hpp"

#include <algorithm>
#include <iterator>

namespace converter::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

}  // namespace

// The lead byte gives the number of continuation bytes and the top bits of the value; each
// continuation byte then adds six bits. E2 82 AC starts with 0x2, becomes 0x82 and ends as 0x20AC
// with length 3.
Decoded decode(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};

  // The first continuation byte's range depends on the lead byte: that range
  // is what excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0Fu;
    // What the narrowed ranges turn away, by example: E0 9F BF would be an overlong U+07FF, ED A0
    // 80 the surrogate U+D800, F0 8F BF BF an overlong U+FFFF, and F4 90 80 80 the value 0x110000.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07u;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and F5 to FF
    // begin nothing up to U+10FFFF.
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= bytes.size()) return {kReplacement, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool ok = i == 1 ? is_continuation(b, low, high) : is_continuation(b);
    // The byte that does not fit is not counted, so the next step starts with it: C3 41 gives an
    // invalid step of length 1, then the letter "A".
    if (!ok) return {kReplacement, i, false};
    value = (value << 6) | (b & 0x3Fu);
  }
  return {value, need + 1, true};
}

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded d = decode(bytes);
    if (!d.valid) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

void append(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string to_valid_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode(bytes);
    if (d.valid) {
      out.append(bytes.substr(0, d.length));
    } else {
      append(out, kReplacement);
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::string from_utf16_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low surrogate is used up
      // here, hence the extra step of `i` below.
      append(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append(out, kReplacement);
    } else {
      append(out, unit);
    }
  }
  return out;
}

std::u16string to_utf16(std::string_view bytes) {
  std::u16string out;
  // Enough for every input: a step yields two units only when it took four bytes, otherwise one
  // unit for one byte or more.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode(bytes);
    const char32_t scalar = d.valid ? d.scalar : kReplacement;
    if (scalar >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(scalar));
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

bool is_white_space(char32_t scalar) {
  switch (scalar) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return scalar >= 0x2000 && scalar <= 0x200A;
  }
}

namespace {

// What cp1252 bytes 0x80 to 0x9F stand for; every other byte is the code
// point of its value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string to_cp1252_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode(text);
    text.remove_prefix(d.length);
    char32_t scalar = d.valid ? d.scalar : 0xFFFD;
    // 0x80 to 0x9F must go through the table: U+0081 is found there and keeps its value, but
    // U+0080 is not and becomes "?", since byte 0x80 is U+20AC. U+FFFD is not in the table either,
    // which turns invalid sequences into "?".
    if (scalar < 0x80 || (scalar >= 0xA0 && scalar <= 0xFF)) {
      out.push_back(static_cast<char>(scalar));
      continue;
    }
    const auto* found = std::find(std::begin(kCp1252High), std::end(kCp1252High), scalar);
    out.push_back(found == std::end(kCp1252High)
                      ? '?'
                      : static_cast<char>(0x80 + (found - std::begin(kCp1252High))));
  }
  return out;
}

std::string from_cp1252(std::string_view bytes) {
  static constexpr const char16_t* kHigh = kCp1252High;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE4 would be negative; the cast makes it 228, which
    // append() writes as C3 A4.
    const auto byte = static_cast<unsigned char>(c);
    append(out, byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char32_t{byte});
  }
  return out;
}

}  // namespace converter::utf8
