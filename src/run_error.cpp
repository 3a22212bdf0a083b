/*
 * Builds the report in one string, passing each cause through a shared helper that keeps its later
 * lines aligned under its first.
 */
#include "run_error.hpp"

namespace converter {

namespace {

// Appends `message` after `prefix`, its later lines indented by `indent`.
void append_indented(std::string& out, const std::string& prefix, const std::string& message,
                     const std::string& indent) {
  out += prefix;
  for (const char c : message) {
    out.push_back(c);
    // Added right after the line feed, so a message ending in one leaves a last line of indent
    // alone.
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string RunError::report() const {
  std::string out = "Error: " + message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
      out += "\n";
      append_indented(out, "    ", causes_.front(), "    ");
    } else {
      for (std::size_t i = 0; i < causes_.size(); ++i) {
        std::string number = std::to_string(i);
        // Right-aligns to five columns, 12 becoming "   12"; with ": " that makes the seven spaces
        // of indent below. The test keeps the unsigned subtraction from wrapping.
        if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
        out += "\n";
        append_indented(out, number + ": ", causes_[i], "       ");
      }
    }
  }
  out += "\n";
  return out;
}

}  // namespace converter
