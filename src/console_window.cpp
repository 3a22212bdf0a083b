#include "console_window.hpp"

#include <algorithm>

#include "escape.hpp"
#include "platform/files.hpp"
#include "utf8.hpp"

namespace converter {

bool should_wait_for_enter(const platform::ConsoleFacts& facts) {
  return facts.console_processes == 1 && facts.input_is_console && facts.output_is_console &&
         !facts.parent_is_task_scheduler;
}

void tell_window(const formats::RunReport& report, RunEnd& end) {
  using formats::Listing;
  end.summarized = true;
  for (const formats::RunReport::Merged& merged : report.merged) {
    if (!merged.failure) {
      end.written.push_back({merged.name, merged.records(), merged.periods});
      continue;
    }
    if (end.not_written == 0) {
      end.first_not_written = merged.name;
      end.first_not_written_error = merged.failure->text();
    }
    ++end.not_written;
    end.not_written_files += merged.files.size();
  }
  end.imported = formats::listed_count(report, Listing::Imported);
  end.booked_elsewhere = formats::listed_count(report, Listing::BookedElsewhere);
  end.not_merged = formats::listed_count(report, Listing::NotMerged);
  end.not_input = formats::listed_count(report, Listing::NotInput);
  end.unreadable = formats::listed_count(report, Listing::Unreadable);
  end.also_replaced = formats::also_replaced_count(report);
  // The file most of a group differs from is likely the odd one: the
  // summary's note asks to check it before the files refused for it.
  for (const formats::RunReport::Merged& merged : report.merged) {
    if (formats::most_refused_for_first(merged)) {
      end.check_first = merged.files.front().path;
      return;
    }
  }
  for (const formats::RunReport::NotMerged& entry : report.not_merged) {
    if (entry.listing == Listing::NotMerged) {
      end.check_first = entry.path;
      return;
    }
  }
}

bool succeeded(const RunEnd& end) {
  return end.stop == RunEnd::Stop::None && end.not_written == 0 && end.unreadable == 0;
}

namespace {

// The columns a text takes in the console: one per character.
std::size_t columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// The byte offset of character `n` of `text`.
std::size_t offset_of(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) {
    at += utf8::decode(text.substr(at)).length;
  }
  return at;
}

// A text from a file or the file system as a row shows it: valid UTF-8,
// its control characters as the log writes them.
std::string shown(std::string_view text) { return escape_controls(text); }

// `text` in at most `width` columns: cut in the middle with "...", so that
// a name keeps its start and its end.
std::string cut_in_the_middle(const std::string& text, std::size_t width) {
  const std::size_t length = columns(text);
  if (length <= width) return text;
  if (width <= 3) return std::string(width, '.');
  const std::size_t head = (width - 3 + 1) / 2;
  const std::size_t tail = width - 3 - head;
  return text.substr(0, offset_of(text, head)) + "..." +
         text.substr(offset_of(text, length - tail));
}

// `text` in at most `width` columns: cut at its end with "...".
std::string cut_at_the_end(const std::string& text, std::size_t width) {
  if (columns(text) <= width) return text;
  if (width <= 3) return std::string(width, '.');
  return text.substr(0, offset_of(text, width - 3)) + "...";
}

// `text` as rows of at most kBlockColumns, broken between words, each row
// after the first indented by two blanks; a word too long for a row is cut
// in the middle. At most `most` rows: the last of them ends in "..." when
// the text goes on.
std::vector<std::string> wrapped(std::string_view text, std::size_t most) {
  std::vector<std::string> rows(1);
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find(' ', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string word(text.substr(from, end - from));
    from = end + 1;
    std::string& row = rows.back();
    if (!row.empty() && columns(row) + 1 + columns(word) <= kBlockColumns) {
      row += " " + word;
      continue;
    }
    if (!row.empty()) rows.emplace_back("  ");
    std::string& next = rows.back();
    next += cut_in_the_middle(word, kBlockColumns - columns(next));
  }
  if (rows.size() > most) {
    std::string last = rows[most - 1];
    for (std::size_t i = most; i < rows.size(); ++i) last += " " + rows[i].substr(2);
    rows.resize(most);
    rows.back() = cut_at_the_end(last, kBlockColumns);
  }
  return rows;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string files(std::size_t count) { return counted(count, "Datei", "Dateien"); }

std::string outcome(const RunEnd& end) {
  const std::string failed = "Fehlgeschlagen: ";
  switch (end.stop) {
    case RunEnd::Stop::AnotherRun:
      if (platform::lock_held_may_be_any_open()) {
        return failed +
               "Ein anderer Lauf des Programms arbeitet in diesem Ordner, oder ein anderes "
               "Programm hält log.txt offen; dieser Lauf hat nichts getan. Starten Sie neu, wenn "
               "der andere fertig oder log.txt geschlossen ist.";
      }
      return failed +
             "Ein anderer Lauf des Programms arbeitet in diesem Ordner; dieser Lauf hat nichts "
             "getan. Starten Sie neu, wenn der andere fertig ist.";
    case RunEnd::Stop::OutOfMemory:
      return failed +
             "Der Arbeitsspeicher reichte nicht, um den Lauf zu beenden. Schließen Sie andere "
             "Programme und starten Sie neu.";
    case RunEnd::Stop::Unexpected:
      return failed + "Ein unerwarteter Fehler beendete den Lauf" +
             (end.detail.empty() ? std::string() : " (" + shown(end.detail) + ")") + ".";
    case RunEnd::Stop::Other: return failed + "Der Lauf brach ab (" + shown(end.detail) + ").";
    case RunEnd::Stop::None: break;
  }
  if (end.not_written > 0) {
    // The first one is the one to act on; the summary names the others.
    std::string text = failed + shown(end.first_not_written) +
                       " konnte nicht geschrieben werden (" + shown(end.first_not_written_error) +
                       ")";
    if (end.not_written > 1) text += ", und " + std::to_string(end.not_written - 1) + " weitere";
    return text + ".";
  }
  if (end.unreadable > 0) {
    return failed + "Den Zusammenfassungen fehlen Dateien, die nicht gelesen werden konnten.";
  }
  return "Fertig.";
}

// The row of a merged file to import, its columns as wide as `name_width`
// and `records_width` (those of the widest shown).
std::string ready_row(const RunEnd::Ready& ready, std::size_t name_width,
                      std::size_t records_width) {
  const auto padded = [](const std::string& text, std::size_t width) {
    return text + std::string(width - std::min(width, columns(text)), ' ');
  };
  std::string row = "  " + padded(cut_in_the_middle(shown(ready.name), name_width), name_width);
  const std::string records = counted(ready.records, "Satz", "Sätze");
  if (ready.periods.empty()) return row + "   " + records;
  row += "   " + padded(records, records_width) + "   ";
  std::string periods = "Zeitraum ";
  for (std::size_t i = 0; i < ready.periods.size(); ++i) {
    periods += (i > 0 ? ", " : "") + shown(ready.periods[i]);
  }
  return row + cut_at_the_end(periods, kBlockColumns - std::min(kBlockColumns, columns(row)));
}

// The widest a merged file's name may be in its row: what is left beside
// the other columns for a short period.
constexpr std::size_t kNameColumns = 40;

void add_ready(const RunEnd& end, std::size_t room, std::vector<std::string>& rows) {
  const std::vector<RunEnd::Ready>& written = end.written;
  if (written.empty()) {
    rows.emplace_back("Zum Import bereit: keine Zusammenfassungsdatei.");
    return;
  }
  if (room < 3 && written.size() + 1 > room) {
    rows.push_back("Zum Import bereit: " +
                   counted(written.size(), "Zusammenfassungsdatei", "Zusammenfassungsdateien") +
                   " (siehe log.txt)");
    return;
  }
  rows.emplace_back("Zum Import bereit:");
  std::size_t shown_files = std::min<std::size_t>(written.size(), 8);
  // A row of its own for those not shown, and the heading's.
  if (shown_files < written.size() || 1 + shown_files > room) {
    shown_files = std::min(shown_files, room > 2 ? room - 2 : 1);
  }
  std::size_t name_width = 0;
  std::size_t records_width = 0;
  for (std::size_t i = 0; i < shown_files; ++i) {
    name_width = std::max(name_width, std::min(columns(shown(written[i].name)), kNameColumns));
    records_width = std::max(records_width, columns(counted(written[i].records, "Satz", "Sätze")));
  }
  for (std::size_t i = 0; i < shown_files; ++i) {
    rows.push_back(ready_row(written[i], name_width, records_width));
  }
  if (shown_files < written.size()) {
    rows.push_back("  ... und " + std::to_string(written.size() - shown_files) +
                   " weitere (siehe log.txt)");
  }
}

void add(std::vector<std::string>& rows, std::string_view text, std::size_t most = 2) {
  for (std::string& row : wrapped(text, most)) rows.push_back(std::move(row));
}

}  // namespace

std::vector<std::string> closing_block(const RunEnd& end) {
  std::vector<std::string> before;  // the outcome
  add(before, outcome(end), 3);
  std::vector<std::string> after;  // the rows below the merged files
  const bool whole = end.summarized && end.stop != RunEnd::Stop::AnotherRun;
  if (whole) {
    if (end.not_written_files > 0) {
      add(after,
          "Zusammenfassung nicht geschrieben: " + files(end.not_written_files) +
              "; Ursache beheben, neu starten",
          1);
    }
    if (end.imported > 0) {
      add(after,
          "Schon importiert (.sic): " + files(end.imported) + ", nicht noch einmal importieren", 1);
    }
    if (end.booked_elsewhere > 0) {
      add(after,
          "Buchungen schon anderswo: " + files(end.booked_elsewhere) +
              ", prüfen, nicht doppelt importieren",
          1);
    }
    if (end.not_merged > 0) {
      const std::string text = "Selbst erledigen: " + files(end.not_merged) + ", zuerst ";
      after.push_back(text +
                      cut_in_the_middle(shown(end.check_first), kBlockColumns - columns(text)));
    }
    if (end.not_input > 0) {
      add(after, "Keine LODAS-Dateien: " + files(end.not_input) + ", unverändert gelassen", 1);
    }
    if (end.unreadable > 0) {
      add(after, "Nicht lesbar: " + files(end.unreadable) +
                     "; schließen Sie die Programme, die sie geöffnet haben, und starten Sie neu.");
    }
    if (end.also_replaced > 0) {
      add(after, "Schon in den ersetzten Zusammenfassungen: " + files(end.also_replaced) +
                     "; waren diese importiert, räumen Sie die Dateien weg und starten Sie neu.");
    }
  }
  if (end.log_error && end.stop != RunEnd::Stop::AnotherRun) {
    add(after, "log.txt nicht geschrieben (" + shown(*end.log_error) +
                   "); die Zusammenfassung steht oben im Fenster.");
  }
  if (whole && end.unlocked) {
    add(after, "Ohne Sperre des Ordners gelaufen: Starten Sie hier nie zwei Läufe zugleich.", 1);
  }
  after.emplace_back("Drücken Sie die Eingabetaste, um das Fenster zu schließen.");

  std::vector<std::string> rows = std::move(before);
  if (whole) {
    const std::size_t used = rows.size() + after.size();
    add_ready(end, kBlockRows - std::min(kBlockRows, used), rows);
  }
  rows.insert(rows.end(), after.begin(), after.end());
  return rows;
}

std::string closing_text(const RunEnd& end) {
  std::string text(kBlockColumns, '-');
  text += '\n';
  for (const std::string& row : closing_block(end)) text += row + "\n";
  return text;
}

const std::string_view kOutOfMemoryText =
    "-------------------------------------------------------------------------------\n"
    "Fehlgeschlagen: Der Arbeitsspeicher reichte nicht, um den Lauf zu beenden.\n"
    "  Schließen Sie andere Programme und starten Sie neu.\n"
    "Drücken Sie die Eingabetaste, um das Fenster zu schließen.\n";

}  // namespace converter
