// The error that ends a run, and the report the process writes for it.
#pragma once

#include <string>
#include <vector>

namespace converter {

// A failure of whatever step ended the run, kept as the messages of the
// error itself and of its chain of causes (direct cause first).
class RunError {
 public:
  explicit RunError(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The report for standard error: "Error: " and the message; when there are
  // causes, an empty line, "Caused by:" and one entry per cause (prefixed
  // with four spaces when there is one, numbered "    0: ", "    1: " ...
  // when there are several, following lines of a message indented to match);
  // and a final line feed.
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace converter
