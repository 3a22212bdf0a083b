/*
 * Computes the 64-bit xxHash of a byte string and turns such a digest into hex text and back.
 * xxh64 mixes input of 32 bytes or more through four accumulators, folds them into one hash, then
 * takes in the leftover bytes in ever smaller steps and scrambles the bits. digest_text and
 * parse_digest_text are inverses on sixteen lowercase hex digits. No state is kept between calls.
 */
#include "digest.hpp"

#include <bit>
#include <cstring>

namespace converter {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// The input is read as little-endian words on every machine.
std::uint64_t read64(const unsigned char* p) {
  std::uint64_t word = 0;
  // Copied rather than read through a cast pointer: p may have any alignment.
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Widened to 64 bits, so that xxh64's multiplication by kPrime1 keeps the upper half.
std::uint64_t read32(const unsigned char* p) {
  std::uint32_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

std::uint64_t round(std::uint64_t accumulator, std::uint64_t input) {
  accumulator += input * kPrime2;
  return std::rotl(accumulator, 31) * kPrime1;
}

std::uint64_t merge_round(std::uint64_t hash, std::uint64_t accumulator) {
  hash ^= round(0, accumulator);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t xxh64(std::string_view bytes, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  std::uint64_t hash = 0;
  if (bytes.size() >= 32) {
    std::uint64_t v1 = seed + kPrime1 + kPrime2;
    std::uint64_t v2 = seed + kPrime2;
    std::uint64_t v3 = seed;
    // Wraps modulo 2^64 when the seed is smaller, as all the arithmetic here may.
    std::uint64_t v4 = seed - kPrime1;
    for (; end - p >= 32; p += 32) {
      v1 = round(v1, read64(p));
      v2 = round(v2, read64(p + 8));
      v3 = round(v3, read64(p + 16));
      v4 = round(v4, read64(p + 24));
    }
    hash = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    hash = merge_round(hash, v1);
    hash = merge_round(hash, v2);
    hash = merge_round(hash, v3);
    hash = merge_round(hash, v4);
  } else {
    hash = seed + kPrime5;
  }
  hash += static_cast<std::uint64_t>(bytes.size());
  // Of 45 bytes, the loop above takes 32, this one 8, the next step 4 and the last loop 1.
  for (; end - p >= 8; p += 8) {
    hash ^= round(0, read64(p));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  if (end - p >= 4) {
    hash ^= read32(p) * kPrime1;
    hash = std::rotl(hash, 23) * kPrime2 + kPrime3;
    p += 4;
  }
  for (; p < end; ++p) {
    hash ^= *p * kPrime5;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

std::string digest_text(std::uint64_t digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the last digit back: 0x1f puts 'f' at 15 and '1' at 14, and the zeros before them
  // stay.
  for (std::size_t i = 16; i-- > 0; digest >>= 4) text[i] = kHex[digest & 0xF];
  return text;
}

std::optional<std::uint64_t> parse_digest_text(std::string_view text) {
  // Sixteen digits fill 64 bits exactly, so the shift below never drops one.
  if (text.size() != 16) return std::nullopt;
  std::uint64_t digest = 0;
  for (const char c : text) {
    std::uint64_t value = 0;
    if (c >= '0' && c <= '9') {
      value = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      // Uppercase digits are refused, so each digest has one accepted spelling.
      value = static_cast<std::uint64_t>(c - 'a') + 10;
    } else {
      return std::nullopt;
    }
    digest = digest << 4 | value;
  }
  return digest;
}

}  // namespace converter
