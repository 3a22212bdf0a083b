// UTF-8 decoding as the file-name, header and sort-key rules need it. Input is
// arbitrary bytes; nothing here assumes it is valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace converter::utf8 {

// One decoding step at the start of `bytes`.
// On success: `valid` is true, `scalar` is the Unicode scalar value and `length`
// (1 to 4) the number of bytes it takes. On an invalid or truncated sequence:
// `valid` is false and `length` (at least 1) is the maximal subpart, the bytes
// that one replacement character stands for in a lossy conversion.
// `bytes` must not be empty.
struct Decoded {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
Decoded decode(std::string_view bytes);

// Whether `bytes` is entirely well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Converts `bytes` to UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_valid_lossy(std::string_view bytes);

// Appends the UTF-8 form of `scalar` (which must be a Unicode scalar value).
void append(std::string& out, char32_t scalar);

// Converts UTF-16 code units to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string from_utf16_lossy(std::u16string_view units);

// Converts UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string to_utf16(std::string_view bytes);

// Converts `bytes` in Windows code page 1252 to UTF-8; the five bytes the code
// page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 control
// characters of the same value, as Windows maps them.
std::string from_cp1252(std::string_view bytes);

// Converts UTF-8 `text` to Windows code page 1252, as the inverse of
// from_cp1252: a character the code page lacks, and each invalid sequence,
// becomes "?".
std::string to_cp1252_lossy(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t scalar);

}  // namespace converter::utf8
