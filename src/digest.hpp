// The digest a merged file records of each of its inputs, so that a later
// run knows an input again by its content, wherever it then lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace converter {

// XXH64 of `bytes` with seed 0, the 64-bit xxHash as its author publishes
// it. It is written into merged files and read back by later runs, so it
// never changes between versions.
std::uint64_t xxh64(std::string_view bytes, std::uint64_t seed = 0);

// `digest` as 16 lower-case hex digits, zeros in front.
std::string digest_text(std::uint64_t digest);

// The digest that `text` writes as digest_text does; nullopt for anything
// else (another length, other characters).
std::optional<std::uint64_t> parse_digest_text(std::string_view text);

}  // namespace converter
