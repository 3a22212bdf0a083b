#include "name_order.hpp"

#include <array>

#include "utf8.hpp"

namespace converter::name_order {

namespace {

constexpr char16_t kTableEnd = 0x180;

// The mapping by the rules of the Unicode character database for this range:
// lower-case letters of ASCII and Latin-1 are 0x20 above their capitals;
// Latin Extended-A pairs capital and small letter as neighbours, capital
// first, with the pairing shifted by one across U+0138 (kra, which has no
// capital) and U+0149 (n preceded by apostrophe, whose only upper case is two
// characters).
constexpr char16_t simple_upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c == 0x00B5) return 0x039C;  // micro sign: Greek capital mu
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<char16_t>(c - 0x20);
  if (c == 0x00FF) return 0x0178;  // y with diaeresis
  if (c == 0x0131) return u'I';    // dotless i
  if (c == 0x017F) return u'S';    // long s
  const bool odd = (c & 1) != 0;
  if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) ||
      (c >= 0x014A && c <= 0x0177)) {
    return odd ? static_cast<char16_t>(c - 1) : c;
  }
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) {
    return odd ? c : static_cast<char16_t>(c - 1);
  }
  return c;
}

constexpr std::array<char16_t, kTableEnd> make_table() {
  std::array<char16_t, kTableEnd> table{};
  for (char16_t c = 0; c < kTableEnd; ++c) table[c] = simple_upper(c);
  return table;
}

constexpr std::array<char16_t, kTableEnd> kUpper = make_table();

}  // namespace

char16_t to_upper(char16_t unit) { return unit < kTableEnd ? kUpper[unit] : unit; }

std::u16string key(std::string_view text) {
  std::u16string units = utf8::to_utf16(text);
  for (char16_t& unit : units) unit = to_upper(unit);
  return units;
}

}  // namespace converter::name_order
