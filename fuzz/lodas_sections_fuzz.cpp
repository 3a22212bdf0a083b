// libFuzzer target for reading a LODAS file: the section scanner
// (section_header_pattern().find_all), parse_lodas (the sections it divides
// the file into, its settings, record descriptions and records) and
// parse_descriptions over the whole input. Every input goes through the
// checks of tests/formats/section_invariants.hpp (check_lodas_input); a
// broken invariant or a difference from the reference matchers aborts, so
// that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/section_invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> problems = converter::testutil::lodas::check_lodas_input(bytes);
  if (problems.empty()) return 0;
  for (const std::string& problem : problems)
    std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
  std::abort();
}
