// Micro-benchmarks of the parser's hot paths, on generated LODAS files:
// header scanning, the description list, and the copy of
// the data records into the converter's arena.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arena.hpp"
#include "formats/datev_lodas.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "formats/datev_lodas_patterns.hpp"
#include "lodas_gen.hpp"

namespace {

namespace lodas = converter::formats::datev_lodas;

constexpr std::uint64_t kSeed = 42;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Inputs are built once per shape and size and shared by the repetitions.
const std::string& normal_input(std::size_t size) {
  static std::map<std::size_t, std::string> cache;
  auto found = cache.find(size);
  if (found == cache.end()) found = cache.emplace(size, bench::normal_file(kSeed, size)).first;
  return found->second;
}

const std::string& adversarial_input(bench::Adversarial kind, std::size_t lines) {
  static std::map<std::pair<int, std::size_t>, std::string> cache;
  const auto key = std::make_pair(static_cast<int>(kind), lines);
  auto found = cache.find(key);
  if (found == cache.end()) {
    found = cache.emplace(key, bench::adversarial_file(kind, kSeed, lines, 0)).first;
  }
  return found->second;
}

void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(per_iteration));
}

// ---- Header scanning ------------------------------------------------------------

void BM_SectionHeaders_Normal(benchmark::State& state) {
  const std::string& input = normal_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto headers = lodas::section_header_pattern().find_all(input);
    benchmark::DoNotOptimize(headers.data());
  }
  count_bytes(state, input.size());
}
BENCHMARK(BM_SectionHeaders_Normal)->Arg(128 << 10)->Arg(8 << 20);

void BM_SectionHeaders_Adversarial(benchmark::State& state, bench::Adversarial kind) {
  const std::string& input = adversarial_input(kind, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto headers = lodas::section_header_pattern().find_all(input);
    benchmark::DoNotOptimize(headers.data());
  }
  count_bytes(state, input.size());
}
BENCHMARK_CAPTURE(BM_SectionHeaders_Adversarial, unclosed_brackets,
                  bench::Adversarial::UnclosedBrackets)
    ->Arg(1000)
    ->Arg(100000);
BENCHMARK_CAPTURE(BM_SectionHeaders_Adversarial, long_section_name,
                  bench::Adversarial::LongSectionName)
    ->Arg(1000)
    ->Arg(100000);

// ---- Description list ---------------------------------------------------------------

void BM_ParseDescriptions(benchmark::State& state) {
  const bench::GroupProfile group = bench::make_group(kSeed, 0);
  std::string content = "\r\n";
  while (content.size() < static_cast<std::size_t>(state.range(0)))
    content += group.descriptions + "\r\n";
  const lodas::FieldRules rules;
  for (auto _ : state) {
    std::vector<lodas::Satzbeschreibung> records;
    std::vector<std::unique_ptr<std::string>> built;
    lodas::parse_descriptions(content, '*', rules, records, built);
    benchmark::DoNotOptimize(records.data());
  }
  count_bytes(state, content.size());
}
BENCHMARK(BM_ParseDescriptions)->Arg(1 << 10)->Arg(64 << 10);

// ---- Data-record copy ------------------------------------------------------------------

// Stores 64 MiB in pieces of the given size into a fresh arena, as a run does
// with every section it keeps: the cost of the first touch of fresh memory is
// part of it.
void BM_ArenaStore(benchmark::State& state) {
  const std::size_t piece_size = static_cast<std::size_t>(state.range(0));
  const std::string piece(piece_size, 'x');
  const std::size_t pieces = (64 * kMiB) / piece_size;
  for (auto _ : state) {
    converter::ByteArena arena;
    for (std::size_t i = 0; i < pieces; ++i) {
      char* reserved = arena.reserve(piece_size);
      std::copy(piece.begin(), piece.end(), reserved);
      benchmark::DoNotOptimize(arena.commit(piece_size).data());
    }
  }
  count_bytes(state, pieces * piece_size);
}
BENCHMARK(BM_ArenaStore)->Arg(40)->Arg(128 << 10)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// parse_bytes over 64 files of 128 KiB in four groups (a group's files of one month, each for
// staff of its own), into a fresh converter.
void BM_ParseBytes(benchmark::State& state) {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> made;
    for (std::size_t i = 0; i < 64; ++i) {
      bench::Rng rng(i);
      std::string bytes;
      bench::append_normal_file(bytes, bench::make_group(kSeed, i % 4), 128 << 10, 128 << 10, 0,
                                bench::Staff{1 + i / 4 * 6000, 6000}, rng);
      made.push_back(std::move(bytes));
    }
    return made;
  }();
  std::size_t total = 0;
  for (const std::string& f : files) total += f.size();
  for (auto _ : state) {
    auto converter = std::make_unique<lodas::DatevLodas>();
    for (const std::string& f : files) {
      if (converter->parse_bytes(f).failed()) state.SkipWithError("parse_bytes failed");
    }
    benchmark::DoNotOptimize(converter.get());
  }
  count_bytes(state, total);
}
BENCHMARK(BM_ParseBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
