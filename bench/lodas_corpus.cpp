// lodas_corpus: writes the benchmark inputs.
//
//   lodas_corpus tree --out=DIR --bytes=N --files=N --groups=N [--seed=N]
//       a folder tree of ordinary LODAS files, N bytes together, every group's
//       files of one month; prints the number of files and bytes written
//   lodas_corpus bookings --out=DIR --files=N [--seed=N]
//       N small files of one client and one month with a booking each, no two
//       alike; prints the number of files and bytes written
//   lodas_corpus file --out=PATH --kind=KIND [--lines=N] [--bytes=N] [--seed=N]
//       one file; KIND is normal (exactly --bytes bytes), unclosed-brackets,
//       empty-numbers, long-section-name, distinct-numbers (each --lines
//       lines), tiny-sections (--lines sections), big-section (a data section of --bytes bytes) or
//       group-start (the small file that a distinct-numbers file joins); prints the size written
//
// The same arguments always give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "lodas_gen.hpp"

namespace {

std::map<std::string, std::string> parse_options(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos)
      throw std::invalid_argument("bad option " + arg);
    options[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
  }
  return options;
}

std::size_t number(const std::map<std::string, std::string>& options, const std::string& key,
                   std::size_t fallback, bool required = false) {
  const auto found = options.find(key);
  if (found == options.end()) {
    if (required) throw std::invalid_argument("--" + key + "= is required");
    return fallback;
  }
  return static_cast<std::size_t>(std::stoull(found->second));
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !ok) throw std::runtime_error("cannot write " + path.string());
}

int run(int argc, char** argv) {
  if (argc < 2)
    throw std::invalid_argument("usage: lodas_corpus tree|bookings|file --option=value ...");
  const std::string mode = argv[1];
  const auto options = parse_options(argc, argv);
  if (options.count("out") == 0) throw std::invalid_argument("--out= is required");
  const std::filesystem::path out = options.at("out");
  const std::uint64_t seed = number(options, "seed", 1);

  if (mode == "tree") {
    const auto plan =
        bench::plan_tree(seed, number(options, "bytes", 0, true), number(options, "files", 0, true),
                         number(options, "groups", 0, true));
    std::map<std::size_t, bench::GroupProfile> groups;
    std::string bytes;
    std::size_t total = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const bench::TreeFile& f = plan[i];
      auto group = groups.find(f.group);
      if (group == groups.end())
        group = groups.emplace(f.group, bench::make_group(seed, f.group)).first;
      bench::Rng rng(seed * 1000003 + i);
      bytes.clear();
      bench::append_normal_file(bytes, group->second, f.size, f.size, f.month, f.staff, rng);
      const std::filesystem::path path = out / f.path;
      std::filesystem::create_directories(path.parent_path());
      write_file(path, bytes);
      total += bytes.size();
    }
    std::printf("%zu files, %zu bytes\n", plan.size(), total);
    return 0;
  }
  if (mode == "bookings") {
    const auto plan = bench::plan_bookings(seed, number(options, "files", 0, true));
    const bench::GroupProfile group = bench::make_group(seed, 0);
    std::filesystem::create_directories((out / plan.paths.front()).parent_path());
    std::string bytes;
    std::size_t total = 0;
    for (std::size_t i = 0; i < plan.paths.size(); ++i) {
      bytes.clear();
      bench::append_booking_file(bytes, group, plan.month, i);
      write_file(out / plan.paths[i], bytes);
      total += bytes.size();
    }
    std::printf("%zu files, %zu bytes\n", plan.paths.size(), total);
    return 0;
  }
  if (mode == "file") {
    const std::string kind = options.count("kind") ? options.at("kind") : "";
    const std::size_t lines = number(options, "lines", 1000000);
    const std::size_t size = number(options, "bytes", std::size_t{64} << 20);
    std::string bytes;
    static const std::map<std::string, bench::Adversarial> kAdversarial = {
        {"unclosed-brackets", bench::Adversarial::UnclosedBrackets},
        {"empty-numbers", bench::Adversarial::EmptyNumbers},
        {"long-section-name", bench::Adversarial::LongSectionName},
        {"big-section", bench::Adversarial::BigSection},
        {"distinct-numbers", bench::Adversarial::DistinctNumbers},
        {"distinct-sections", bench::Adversarial::DistinctSections},
        {"distinct-descriptions", bench::Adversarial::DistinctDescriptions},
        {"distinct-keys", bench::Adversarial::DistinctKeys},
        {"tiny-sections", bench::Adversarial::TinySections},
    };
    if (kind == "normal") {
      bytes = bench::normal_file(seed, size);
    } else if (kind == "group-start") {
      bytes = bench::group_start_file(seed);
    } else if (const auto found = kAdversarial.find(kind); found != kAdversarial.end()) {
      bytes = bench::adversarial_file(found->second, seed, lines, size);
    } else {
      throw std::invalid_argument("unknown --kind=" + kind);
    }
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    write_file(out, bytes);
    std::printf("%zu bytes\n", bytes.size());
    return 0;
  }
  throw std::invalid_argument("unknown mode " + mode);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lodas_corpus: %s\n", error.what());
    return 2;
  }
}
