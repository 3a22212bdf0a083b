/*
 * Builds synthetic LODAS import files as strings in memory and plans the folder trees they go
 * into; writing them to disk is left to the caller. A seed is mixed with a salt for each purpose,
 * which gives the group profiles, file contents and plans number streams of their own. make_group
 * fixes what the files of one group share, the section helpers turn that profile into text, and
 * append_record draws the bookings that fill it. The planners return paths, sizes, months and
 * staff ranges, and the caller must hand these to the append functions together with the profile
 * made from the same seed and group index. Random draws are consumed in code order, so an added or
 * moved draw changes the bytes of what follows.
 */
#include "lodas_gen.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace bench {

// Unsigned arithmetic wraps, which the step and both multiplications rely on. The step is odd and
// every mixing operation can be undone, so two different states never give the same output and the
// sequence only repeats after 2^64 calls.
std::uint64_t Rng::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

namespace {

constexpr std::string_view kCrLf = "\r\n";

// cp1252 bytes: the umlauts and the sharp s are single bytes >= 0x80, which
// are not valid UTF-8 on their own, as in real exports.
constexpr std::array<std::string_view, 12> kMonths = {
    "Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

// Octal escapes where a letter follows: a hex escape would swallow it.
constexpr std::array<std::string_view, 10> kSurnames = {
    "M\xFCller",    "Sch\344fer", "B\344cker", "Kr\xFCger", "Wei\xDF",
    "Gr\366\337er", "Schmidt",    "Hoffmann",  "K\xF6hler", "J\xE4ger"};

// Surname and trade give at most 80 client names, so clients may share one; the Mandant number in
// the path and in [Allgemein] tells them apart.
constexpr std::array<std::string_view, 8> kTrades = {
    "Bau GmbH", "Elektro KG",  "Steuerb\xFCro", "Gastst\xE4tte",
    "Autohaus", "B\344ckerei", "Pflegedienst",  "Metallbau GmbH & Co. KG"};

// The line must start with the record number and a ";", because make_group cuts the number out of
// it.
struct Description {
  std::string_view comment;  // empty: none
  std::string_view line;
};

// Layouts as LODAS exports describe them; a group uses a subset.
constexpr std::array<Description, 6> kDescriptions = {{
    {"* Bez\xFCge je Lohnart und Mitarbeiter",
     "10;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
     "bs_wert_butab#bwd;kostenstelle#bwd;"},
    {"",
     "11;u_lod_bwd_buchung_netto;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
     "bs_wert_butab#bwd;kostenstelle#bwd;"},
    {"* Bruttobez\xFCge (\x80)",
     "20;u_lod_bwd_buchung_brutto;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
     "bs_wert_butab#bwd;kostenstelle#bwd;"},
    {"* Stunden f\xFCr Stundenl\xF6hner",
     "21;u_lod_bwd_stunden;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
     "stunden#bwd;kostenstelle#bwd;"},
    {"",
     "30;u_lod_bwd_fehlzeiten;abrechnung_zeitraum#bwd;pnr#bwd;ausfallkennzeichen#bwd;"
     "tage#bwd;kostenstelle#bwd;"},
    {"* Pauschalversteuerte Bez\xFCge",
     "40;u_lod_bwd_pauschal;abrechnung_zeitraum#bwd;pnr#bwd;la_eigene#bwd;"
     "bs_wert_butab#bwd;kostenstelle#bwd;"},
}};

// The width is a minimum: digits(7, 5) is "00007", while digits(12345, 4) stays "12345".
std::string digits(std::uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
  return text;
}

// Derives an independent seed for one purpose. The multiplier is odd and Rng::next maps states one
// to one, so different salts under the same seed never give the same result.
std::uint64_t mix(std::uint64_t seed, std::uint64_t salt) {
  return Rng(seed ^ (salt * 0x2545F4914F6CDD1DULL)).next();
}

// Months count from January 2020: 14 gives 2020 + 1 and 14 % 12 + 1 = 3, so "2021-03-01".
std::string period(unsigned month) {
  return digits(2020 + month / 12, 4) + "-" + digits(month % 12 + 1, 2) + "-01";
}

std::string period_name(unsigned month) {
  return std::string(kMonths[month % 12]) + " " + digits(2020 + month / 12, 4);
}

// `value` in decimal, zero-padded to `width` digits; the hot path of the
// generator, so without snprintf.
void append_digits(std::string& out, std::uint64_t value, int width = 1) {
  // Holds the 20 digits of the largest 64-bit value; a width above 24 would overrun it.
  char text[24];
  int n = 0;
  // Digits come out lowest first and are reversed below: 42 at width 5 is stored as "24000" and
  // appended as "00042". Testing at the end makes 0 give one digit.
  do {
    text[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < width);
  while (n > 0) out.push_back(text[--n]);
}

// One data record of about 40 bytes, CR LF included.
void append_record(std::string& out, const GroupProfile& group, const std::string& date, Rng& rng,
                   Staff staff = {}) {
  // Only numbers the group describes are drawn, so every record has its description. With these
  // two-digit numbers and a Personalnummer of at most five digits, a record is 33 to 41 bytes
  // long, which append_data_sections relies on.
  const std::string& number = group.record_numbers[rng.below(group.record_numbers.size())];
  out.append(number).append(";").append(date).append(";");
  // The count must not be 0, since below() takes a remainder by it. A count of 1 gives exactly
  // staff.first but still uses up a draw.
  append_digits(out, staff.first + rng.below(staff.count), 5);  // Personalnummer
  out.push_back(';');
  append_digits(out, 100 + rng.below(9900), 4);  // Lohnart
  out.push_back(';');
  if (rng.below(8) == 0) out.push_back('-');
  append_digits(out, rng.below(10000));
  out.push_back(',');
  append_digits(out, rng.below(100), 2);
  out.push_back(';');
  // One record in three leaves this last field empty, and its ";" is written all the same.
  if (rng.below(3) != 0) append_digits(out, 1000 + 100 * rng.below(10));
  out.append(";\r\n");
}

// The month shows only in the legend line; the settings depend on the group alone, so they are
// equal in all its files.
std::string allgemein(const GroupProfile& group, unsigned month) {
  std::string out;
  out.append("[Allgemein]\r\n")
      .append("Ziel=LODAS\r\n")
      .append("Version_SST=1.0\r\n")
      .append("BeraterNr=")
      .append(group.beraternummer)
      .append(kCrLf)
      .append("MandantenNr=")
      .append(group.mandantennummer)
      .append(kCrLf)
      .append("Datumsformat=JJJJ-MM-TT\r\n")
      .append("Stringbegrenzer='\r\n")
      .append(kCrLf)
      .append("* LEGENDE:\r\n")
      .append("* Datei erzeugt f\xFCr ")
      .append(group.client_name)
      .append(", Lohn ")
      .append(period_name(month))
      .append(kCrLf)
      .append(kCrLf);
  return out;
}

std::string satzbeschreibung(const GroupProfile& group) {
  std::string out;
  out.append("* Satzbeschreibungen zur \334bergabe von Bewegungsdaten f\xFCr Mitarbeiter\r\n")
      .append("[Satzbeschreibung]\r\n")
      .append(kCrLf)
      .append(group.descriptions)
      .append(kCrLf)
      .append("* Werte zur Abrechnung von Mitarbeitern\r\n")
      .append(kCrLf);
  return out;
}

// A record number that only the descriptions of the adversarial files name.
constexpr std::string_view kUnusedNumber = "99999999";

// Without the blank line that sets it off from the section before, which callers add where it is
// needed. Its length enters the size calculation of append_normal_file through size(), so the text
// can change freely.
constexpr std::string_view kHinweisdaten =
    "[Hinweisdaten]\r\n"
    "\r\n"
    "Daten \374bernommen aus der Lohnvorerfassung\r\n"
    "f\xFCr die korrekte Berechnung s\xE4mtlicher Werte ist allein der Anwender "
    "verantwortlich!\r\n";

// A line of exactly `size` bytes (>= 3), CR LF included, starting with `lead`.
void append_filler_line(std::string& out, std::string_view lead, std::size_t size) {
  constexpr std::string_view kText = " Ende der \334bermittlung";
  // A short line cuts the lead, a long one is filled up from the text: size 3 with "Stand" gives
  // "S", size 10 gives "Stand En", each plus CR LF.
  std::string line(lead.substr(0, size - 2));
  while (line.size() < size - 2) line.push_back(kText[(line.size() - lead.size()) % kText.size()]);
  out.append(line).append(kCrLf);
}

// Appends data records in [Bewegungsdaten] sections of at most `max_section`
// bytes until `out` has grown by `budget` bytes less room for a last line of
// 3 to ~60 bytes, which the caller adds.
void append_data_sections(std::string& out, const GroupProfile& group, std::size_t budget,
                          std::size_t max_section, const std::string& date, Rng& rng,
                          Staff staff = {}) {
  constexpr std::string_view kHeader = "[Bewegungsdaten]\r\n\r\n";
  // An absolute end position, because `out` may already hold the head of the file or earlier
  // files.
  const std::size_t limit = out.size() + budget;
  std::size_t section = 0;
  bool open = false;
  std::string record;
  for (;;) {
    record.clear();
    // The 48 bytes leave room for the longest record, 41 bytes, and the blank line before the next
    // header. `section` counts record bytes only, not the header. A limit below 48 does not stall
    // the loop, it just gives every record a section of its own.
    if (!open || section + 48 > max_section) {
      record.append(open ? "\r\n" : "").append(kHeader);
      section = 0;
    }
    // Header and record are built as one piece, so a header is never written without a record that
    // fits behind it.
    const std::size_t header_part = record.size();
    append_record(record, group, date, rng, staff);
    // The 3 bytes are the shortest line append_filler_line can make. The record that no longer
    // fits is dropped, though its draws are used up.
    if (out.size() + record.size() + 3 > limit) break;
    out.append(record);
    section += record.size() - header_part;
    open = true;
  }
  if (!open) throw std::invalid_argument("file size too small for a data section");
}

}  // namespace

// The Berater number comes from index / 10, so groups 0 to 9 share one. The Mandant number is a
// seeded start plus the index, modulo 100,000, so neighbouring groups count upwards and the ten
// clients of an advisor differ: from a start of 99998, index 3 gets "00001".
GroupProfile make_group(std::uint64_t seed, std::size_t index) {
  Rng rng(mix(seed, index + 1));
  GroupProfile group;
  // Ten clients per advisor, as an office holds them.
  group.beraternummer = std::to_string(1000000 + mix(seed, 0x5eed + index / 10) % 8999999);
  group.mandantennummer = digits((mix(seed, 0xc11e) + index) % 100000, 5);
  group.client_name = std::string(kSurnames[rng.below(kSurnames.size())]) + " " +
                      std::string(kTrades[rng.below(kTrades.size())]);
  // Takes 3 to 6 neighbouring layouts, wrapping around the table of six, so none is chosen twice.
  // With first 4 and count 4 the picks are 4, 5, 0, 1, sorted to 0, 1, 4, 5, which are the record
  // numbers 10, 11, 30 and 40.
  const std::size_t count = 3 + rng.below(4);
  const std::size_t first = rng.below(kDescriptions.size());
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < count; ++i) chosen.push_back((first + i) % kDescriptions.size());
  std::sort(chosen.begin(), chosen.end());
  for (const std::size_t i : chosen) {
    const Description& d = kDescriptions[i];
    if (!d.comment.empty()) group.descriptions.append(d.comment).append(kCrLf);
    group.descriptions.append(d.line).append(kCrLf);
    group.record_numbers.emplace_back(d.line.substr(0, d.line.find(';')));
  }
  return group;
}

// Reaches the exact size by writing the head first, reserving the tail, filling the middle with
// records and letting one last line take up the remaining bytes.
void append_normal_file(std::string& out, const GroupProfile& group, std::size_t size,
                        std::size_t max_section, unsigned month, Staff staff, Rng& rng) {
  const std::size_t start = out.size();
  out.append(allgemein(group, month)).append(satzbeschreibung(group));
  const bool hinweise = rng.below(3) == 0;
  const std::size_t tail = hinweise ? kHinweisdaten.size() + 2 : 0;  // + its blank line
  const std::size_t used = out.size() - start;
  // Must come before the subtraction below, which would wrap around for a small size. The 256
  // bytes are more than a header, one record and the last line need, so append_data_sections
  // always finds room for a record.
  if (used + tail + 256 > size) throw std::invalid_argument("file size too small");
  append_data_sections(out, group, size - used - tail, max_section, period(month), rng, staff);
  // Known only now, since record lengths vary; append_data_sections has left at least 3 bytes.
  const std::size_t pad = size - (out.size() - start) - tail;
  if (hinweise) {
    out.append(kCrLf).append(kHinweisdaten);
    append_filler_line(out, "Stand", pad);
  } else {
    append_filler_line(out, "*", pad);
  }
}

// Uses group 0 and month 0, as adversarial_file and group_start_file do, so the files of one seed
// carry the same numbers and belong together.
std::string normal_file(std::uint64_t seed, std::size_t size) {
  Rng rng(mix(seed, 0xf11e));
  std::string out;
  out.reserve(size);
  append_normal_file(out, make_group(seed, 0), size, std::size_t{1} << 20, 0, Staff{}, rng);
  return out;
}

void append_booking_file(std::string& out, const GroupProfile& group, unsigned month,
                         std::size_t index) {
  // Seeded by the index alone, so the draws for file i are the same in every corpus; the seed acts
  // through the group and the month.
  Rng rng(mix(index, 0xb00c));
  out.append(allgemein(group, month)).append(satzbeschreibung(group));
  out.append("[Bewegungsdaten]\r\n\r\n");
  append_record(out, group, period(month), rng, Staff{1 + index, 1});
}

// `bytes` matters only to BigSection and `lines` to all the other kinds. The reserve calls are
// estimates that save reallocations; the string may grow past them.
std::string adversarial_file(Adversarial kind, std::uint64_t seed, std::size_t lines,
                             std::size_t bytes) {
  Rng rng(mix(seed, 0xadd));
  const GroupProfile group = make_group(seed, 0);
  const std::string date = period(0);
  std::string out;
  // A few records so the file is an ordinary member of its group.
  const auto small_data = [&] {
    out.append("[Bewegungsdaten]\r\n\r\n");
    for (int i = 0; i < 100; ++i) append_record(out, group, date, rng);
    out.append(kCrLf);
  };
  switch (kind) {
    case Adversarial::UnclosedBrackets: {
      out.append(allgemein(group, 0)).append(satzbeschreibung(group));
      small_data();
      // Plain ASCII, so that nothing but a "]" could end a header name: a
      // scanner that looked for one from every "[" would read to the end
      // of the file a million times.
      out.append("[Hinweisdaten]\r\n\r\n");
      out.reserve(out.size() + lines * 32);
      for (std::size_t i = 0; i < lines; ++i) {
        out.append("[Hinweis ").append(digits(i, 7)).append(" ohne Abschluss\r\n");
      }
      break;
    }
    case Adversarial::EmptyNumbers: {
      // Written out by hand because allgemein() would put the valid numbers first. The lines
      // alternate between an empty value and "x", neither of which holds a digit.
      out.append("[Allgemein]\r\nZiel=LODAS\r\nVersion_SST=1.0\r\n");
      out.reserve(out.size() + lines * 13);
      for (std::size_t i = 0; i < lines; ++i)
        out.append(i % 2 == 0 ? "BeraterNr=\r\n" : "BeraterNr=x\r\n");
      out.append("BeraterNr=").append(group.beraternummer).append(kCrLf);
      out.append("MandantenNr=").append(group.mandantennummer).append(kCrLf).append(kCrLf);
      out.append(satzbeschreibung(group));
      small_data();
      break;
    }
    case Adversarial::LongSectionName: {
      out.append(allgemein(group, 0)).append(satzbeschreibung(group));
      small_data();
      out.reserve(out.size() + lines * 28);
      // The name spans all the lines up to the "]", line breaks included. The text and the section
      // after it give the file ordinary content beyond the long name.
      out.append("[");
      for (std::size_t i = 0; i < lines; ++i) {
        out.append("Abschnittsname Zeile ").append(digits(i, 7)).append(kCrLf);
      }
      out.append("]\r\n\r\nText des Abschnitts\r\n\r\n");
      out.append(kHinweisdaten);
      break;
    }
    case Adversarial::DistinctNumbers: {
      out.append(allgemein(group, 0)).append("[Satzbeschreibung]\r\n").append(group.descriptions);
      // The same number is described in group_start_file with pnr#bwd only; the extra column here
      // is what makes the two descriptions differ.
      out.append(kUnusedNumber).append(";u_lod_bwd_buchung_standard;pnr#bwd;la_eigene#bwd;\r\n");
      out.append("[Bewegungsdaten]\r\n");
      out.reserve(out.size() + lines * 40);
      // One described number in a new spelling from record to record: no
      // record's number is the one before it.
      const std::string& number = group.record_numbers.front();
      for (std::size_t i = 0; i < lines; ++i) {
        // A sign on every second record and 0 to 6 leading zeros give 14 spellings in turn. For
        // number 10 they run "10", "+010", "0010", "+00010" and so on, and i = 7 gives "+10".
        if (i % 2 == 1) out.append("+");
        out.append(i % 7, '0').append(number);
        out.append(";").append(date).append(";00042;1000;12,50;;\r\n");
      }
      break;
    }
    case Adversarial::DistinctSections: {
      out.append(allgemein(group, 0)).append(satzbeschreibung(group));
      small_data();
      out.reserve(out.size() + lines * 64);
      for (std::size_t i = 0; i < lines; ++i) {
        const std::string n = digits(i, 7);
        out.append("[Abschnitt ").append(n).append("]\r\nHinweis zu Abschnitt ").append(n);
        out.append(" mit kurzem Text\r\n");
      }
      break;
    }
    case Adversarial::DistinctDescriptions: {
      out.append(allgemein(group, 0)).append("[Satzbeschreibung]\r\n").append(group.descriptions);
      out.reserve(out.size() + lines * 64);
      for (std::size_t i = 0; i < lines; ++i) {
        // Starting at seven digits keeps these numbers clear of the group's own two-digit ones,
        // which the records below use.
        append_digits(out, 1000000 + i);
        out.append(";u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;pnr#bwd;\r\n");
      }
      small_data();
      break;
    }
    case Adversarial::DistinctKeys: {
      // In a second [Allgemein], whose statements are settings as well.
      out.append(allgemein(group, 0)).append("[Allgemein]\r\n");
      out.reserve(out.size() + lines * 64);
      for (std::size_t i = 0; i < lines; ++i) {
        const std::string n = digits(i, 7);
        out.append("Einstellung_").append(n).append("=Wert ").append(n);
        out.append(" fuer dieses Programm\r\n");
      }
      out.append(kCrLf).append(satzbeschreibung(group));
      small_data();
      break;
    }
    case Adversarial::TinySections: {
      out.append(allgemein(group, 0)).append(satzbeschreibung(group));
      out.reserve(out.size() + lines * 56);
      for (std::size_t i = 0; i < lines; ++i) {
        // No blank line follows the header or the record, so the section changes on every second
        // line.
        out.append("[Bewegungsdaten]\r\n");
        append_record(out, group, date, rng);
      }
      break;
    }
    case Adversarial::BigSection: {
      out.append(allgemein(group, 0)).append(satzbeschreibung(group));
      out.reserve(out.size() + bytes + 256);
      // The 20 bytes are the length of the section header, so the records fill `bytes` up to a few
      // dozen bytes. With the section limit equal to the budget, a second header would come due
      // only when it no longer fits, so there is exactly one section.
      append_data_sections(out, group, bytes + 20, bytes + 20, date, rng);
      out.append(kCrLf).append(kHinweisdaten);
      break;
    }
  }
  return out;
}

std::string group_start_file(std::uint64_t seed) {
  Rng rng(mix(seed, 0x57a7));
  const GroupProfile group = make_group(seed, 0);
  std::string out = allgemein(group, 0);
  out.append("[Satzbeschreibung]\r\n").append(group.descriptions);
  out.append(kUnusedNumber).append(";u_lod_bwd_buchung_standard;pnr#bwd;\r\n");
  out.append("[Bewegungsdaten]\r\n");
  for (int i = 0; i < 100; ++i) append_record(out, group, period(0), rng);
  return out;
}

// Works in two passes: first the sizes, then group, month, staff and path. Sizes are not checked
// against the minimum of append_normal_file, which throws if one is too small.
std::vector<TreeFile> plan_tree(std::uint64_t seed, std::size_t total, std::size_t files,
                                std::size_t groups) {
  // With no more groups than files, dealing files out by i % groups leaves no group empty.
  if (files == 0 || groups == 0 || groups > files) throw std::invalid_argument("bad tree shape");
  Rng rng(mix(seed, 0x7ee));
  // Sizes between 0.6 and 1.4 times the mean, scaled to add up to `total`.
  std::vector<std::uint64_t> weights(files);
  std::uint64_t weight_sum = 0;
  for (auto& w : weights) weight_sum += (w = 600 + rng.below(801));
  std::vector<TreeFile> plan(files);
  std::size_t assigned = 0;
  for (std::size_t i = 0; i < files; ++i) {
    plan[i].size = static_cast<std::size_t>(std::uint64_t{total} * weights[i] /
                                            weight_sum);  // no overflow below 10 PiB
    assigned += plan[i].size;
  }
  // Rounding down loses less than one byte per file, so the first files get one byte more each and
  // the loop ends within one round. A total of 10 over three equal weights gives 3, 3, 3 and then
  // 4, 3, 3.
  for (std::size_t i = 0; assigned < total; i = (i + 1) % files, ++assigned) ++plan[i].size;

  // A group's files are one month's, each for a slice of the Personalnummern
  // of its own: no booking line is in two files of a group.
  const std::size_t per_group = (files + groups - 1) / groups;
  // Beyond this the slice below would be 0, leaving files without any Personalnummer to draw from.
  if (per_group > 99999) throw std::invalid_argument("more than 99,999 files in a group");
  const std::uint64_t slice = 99999 / per_group;
  std::vector<unsigned> month(groups);
  for (auto& m : month) m = static_cast<unsigned>(rng.below(24));
  std::vector<std::size_t> parts(groups), corrections(groups);
  for (std::size_t i = 0; i < files; ++i) {
    TreeFile& f = plan[i];
    f.group = i % groups;
    const GroupProfile g = make_group(seed, f.group);
    f.month = month[f.group];
    // i / groups is the file's position within its group. For 10 files in 3 groups the slice is
    // 99999 / 4 = 24999, so the files of group 0 start at 1, 25000, 49999 and 74998, and the last
    // ends at 99996.
    f.staff = Staff{1 + (i / groups) * slice, slice};
    const std::string year = digits(2020 + f.month / 12, 4);
    // The month in parts, every seventh file a correction in a folder of its
    // own, every ninth as .csv.
    const bool correction = i % 7 == 3;
    // Parts and corrections are counted apart in each group, which keeps the file names in a group
    // distinct. With a single group, file 3 is "Korrektur 1" and file 4 is "Teil 4.csv".
    const std::size_t n = ++(correction ? corrections : parts)[f.group];
    f.path = "Berater " + g.beraternummer + "/Mandant " + g.mandantennummer + " " + g.client_name +
             "/" + year + (correction ? "/Korrekturen" : "") + "/Lohn " + period_name(f.month) +
             (correction ? " Korrektur " : " Teil ") + std::to_string(n) +
             (i % 9 == 4 ? ".csv" : ".txt");
  }
  return plan;
}

BookingFiles plan_bookings(std::uint64_t seed, std::size_t files) {
  // The upper limit keeps i + 1 within five digits, both in the file name and as the
  // Personalnummer.
  if (files == 0 || files > 99999) throw std::invalid_argument("bad number of booking files");
  const GroupProfile g = make_group(seed, 0);
  BookingFiles plan{static_cast<unsigned>(mix(seed, 0xb00c) % 24), {}};
  const std::string folder = "Berater " + g.beraternummer + "/Mandant " + g.mandantennummer + " " +
                             g.client_name + "/" + digits(2020 + plan.month / 12, 4) +
                             "/Einzelbuchungen/Lohn " + period_name(plan.month) + " Buchung ";
  // All paths lie in one folder, so creating the parent of the first is enough. The number in the
  // name is also the Personalnummer that append_booking_file books for index i.
  for (std::size_t i = 0; i < files; ++i) plan.paths.push_back(folder + digits(i + 1, 5) + ".txt");
  return plan;
}

}  // namespace bench
