#include "temporary_files.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "platform/process.hpp"

namespace converter {

using platform::PathChar;
using platform::PathString;

namespace {

constexpr std::string_view kTemporaryPrefix = ".olvex-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

void append_base36(PathString& out, std::uint64_t value) {
  PathChar digits[16];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<PathChar>(kDigits[static_cast<std::size_t>(value % 36)]);
    value /= 36;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// Whether `name` begins with the ASCII text `text`, and if so drops it.
bool consume(std::basic_string_view<PathChar>& name, std::string_view text) {
  if (name.size() < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (name[i] != static_cast<PathChar>(text[i])) return false;
  }
  name.remove_prefix(text.size());
  return true;
}

// Reads a base-36 number of 1 to `max_digits` digits, without leading zeros,
// up to the next `end`.
std::optional<std::uint64_t> consume_base36(std::basic_string_view<PathChar>& name, char end,
                                            std::size_t max_digits) {
  std::uint64_t value = 0;
  std::size_t count = 0;
  while (count < name.size() && name[count] != static_cast<PathChar>(end)) {
    if (count == 1 && value == 0) return std::nullopt;
    const auto unit = static_cast<std::make_unsigned_t<PathChar>>(name[count]);
    const std::size_t digit =
        unit > 0x7F ? std::string_view::npos : kDigits.find(static_cast<char>(unit));
    if (digit == std::string_view::npos || ++count > max_digits ||
        value > (UINT64_MAX - digit) / 36) {
      return std::nullopt;
    }
    value = value * 36 + digit;
  }
  if (count == 0 || count == name.size()) return std::nullopt;
  name.remove_prefix(count);
  return value;
}

}  // namespace

std::uint32_t computer_tag(std::string_view computer_name) {
  constexpr std::uint32_t kOffsetBasis = 2166136261U;
  constexpr std::uint32_t kPrime = 16777619U;
  std::uint32_t hash = kOffsetBasis;
  for (const char c : computer_name.substr(0, computer_name.find('.'))) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    hash = (hash ^ static_cast<unsigned char>(lower)) * kPrime;
  }
  return hash;
}

std::optional<std::uint32_t> this_computer() {
  static const std::optional<std::uint32_t> tag = []() -> std::optional<std::uint32_t> {
    const std::optional<std::string> name = platform::computer_name();
    if (!name || name->empty()) return std::nullopt;
    return computer_tag(*name);
  }();
  return tag;
}

PathString temporary_file_name(std::uint32_t computer, std::uint32_t process,
                               std::uint64_t number) {
  PathString name;
  for (const char c : kTemporaryPrefix) name.push_back(static_cast<PathChar>(c));
  append_base36(name, computer);
  name.push_back(static_cast<PathChar>('-'));
  append_base36(name, process);
  name.push_back(static_cast<PathChar>('-'));
  append_base36(name, number);
  for (const char c : kTemporarySuffix) name.push_back(static_cast<PathChar>(c));
  return name;
}

PathString next_temporary_file_name() {
  static std::atomic<std::uint64_t> next_number{0};
  return temporary_file_name(this_computer().value_or(0), platform::current_process_id(),
                             next_number++);
}

std::optional<TemporaryOwner> temporary_file_owner(const PathString& name) {
  std::basic_string_view<PathChar> rest(name);
  if (!consume(rest, kTemporaryPrefix)) return std::nullopt;
  // 2^32 - 1 is "1z141z3": seven digits.
  const std::optional<std::uint64_t> computer = consume_base36(rest, '-', 7);
  if (!computer || *computer > UINT32_MAX || !consume(rest, "-")) return std::nullopt;
  const std::optional<std::uint64_t> process = consume_base36(rest, '-', 7);
  if (!process || *process > UINT32_MAX || !consume(rest, "-")) return std::nullopt;
  // 2^64 - 1 has thirteen.
  if (!consume_base36(rest, '.', 13) || !consume(rest, kTemporarySuffix) || !rest.empty()) {
    return std::nullopt;
  }
  return TemporaryOwner{static_cast<std::uint32_t>(*computer),
                        static_cast<std::uint32_t>(*process)};
}

void remove_stale_temporary_files(const PathString& folder) {
  // A computer without a name cannot tell its files from another's.
  const std::optional<std::uint32_t> computer = this_computer();
  if (!computer) return;
  auto opened = platform::Folder::open(folder);
  if (!opened) return;
  std::vector<platform::Listed> entries;
  // What a listing that breaks off has given is still cleared.
  (void)opened->list(entries);
  for (const platform::Listed& entry : entries) {
    // Never a folder or a link of that name; only a file of another process
    // of this computer that has ended: whether a process runs can be asked
    // only of the computer it runs on.
    if (entry.type != platform::EntryType::File) continue;
    const std::optional<TemporaryOwner> owner = temporary_file_owner(entry.name);
    if (!owner || owner->computer != *computer ||
        owner->process == platform::current_process_id() ||
        platform::process_running(owner->process)) {
      continue;
    }
    (void)platform::remove_file(
        platform::path_join(folder, entry.name));  // a later run tries again
  }
}

}  // namespace converter
