/*
 * Shortens file text by decoded characters, not bytes, so no character is split, and words record
 * counts.
 */
#include "formats/text.hpp"

#include "utf8.hpp"

namespace converter::formats {

namespace {

constexpr std::size_t kQuotedCharacters = 40;

}  // namespace

std::string quote_text(std::string_view text) {
  std::string shown = utf8::to_valid_lossy(text);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < shown.size();) {
    // Runs only while a character is left, so exactly 40 stay whole and a 41st becomes "...".
    if (characters == kQuotedCharacters) return shown.substr(0, at) + "...";
    at += utf8::decode(std::string_view(shown).substr(at)).length;
    ++characters;
  }
  return shown;
}

std::string records_text(std::size_t count) {
  // Zero takes the plural: "0 records".
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace converter::formats
