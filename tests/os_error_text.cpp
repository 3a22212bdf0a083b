// Prints the message of each OS error code given on the command line, one
// per line, as the system's error reports show it.
#include <cstdlib>
#include <string>

#include "io_error.hpp"
#include "platform/console.hpp"
#include "platform/os_error.hpp"

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    out += converter::platform::os_error(std::atoi(argv[i])).message() + "\n";
  }
  return converter::platform::write_stdout(out).ok() ? 0 : 1;
}
