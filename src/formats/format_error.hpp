// The error type of every format operation: what went wrong with one input
// file, or with writing the results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"

namespace converter::formats {

// Log target of the messages of the format framework and the run report.
inline constexpr std::string_view kLogTarget = "converter::formats";

// Where the summary lists a file that is not merged: under "Not merged" with
// its reason, or under a heading of its own that tells what to do with all
// of them.
enum class Listing {
  NotMerged,  // refused, with its reason: import it on its own, or correct it
  Imported,   // imported already (a merged file renamed to .sic lists it)
  // not merged, and its bookings are in a merged file of the run, were
  // imported already, or stand in another file that is not merged either:
  // imported on its own, they would be paid twice
  BookedElsewhere,
  NotInput,    // no input file of the format at all: left as it is
  Unreadable,  // could not be read: make it readable and start again
};

class FormatError {
 public:
  // In declaration order; the first four carry a text, IoError an I/O error.
  enum class Kind {
    InvalidHeader,
    InvalidLine,
    InvalidFilename,
    EmptyFile,
    IoError,
    SectionNotFound,
    BeraternummerNotFound,
    MandantennummerNotFound,
    BewegungsdatenNotFound,
    AbrechnungszeitraumNotFound,
  };

  static FormatError invalid_header(std::string text) {
    return {Kind::InvalidHeader, std::move(text)};
  }
  static FormatError invalid_line(std::string text) { return {Kind::InvalidLine, std::move(text)}; }
  static FormatError invalid_filename(std::string text) {
    return {Kind::InvalidFilename, std::move(text)};
  }
  static FormatError section_not_found(std::string name) {
    return {Kind::SectionNotFound, std::move(name)};
  }
  static FormatError io(IoError error) { return FormatError(std::move(error)); }
  // One of the variants without payload.
  static FormatError plain(Kind kind) { return {kind, std::string()}; }

  Kind kind() const { return kind_; }
  // The text payload; empty for variants without one.
  const std::string& text() const { return text_; }

  // The display text, e.g. "Section Bewegungsdaten not found".
  std::string display() const;

  // The diagnostic form: the variant's name, with its payload in parentheses
  // when it has one, e.g. SectionNotFound("Bewegungsdaten") or
  // IoError(Os { code: 2, kind: NotFound, message: "No such file or directory" }).
  std::string debug() const;

  // The carried I/O error for IoError; nullptr for every other variant.
  const IoError* cause() const { return io_error_ ? &*io_error_ : nullptr; }

  // Where the summary lists the file: as set by listed_as, else Unreadable
  // for an I/O error (but memory that did not suffice, which is the run's
  // want, not the file's), NotMerged for everything else.
  Listing listing() const;

  // The same error, listed as `listing`.
  FormatError listed_as(Listing listing) && {
    listing_ = listing;
    return std::move(*this);
  }

 private:
  FormatError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  explicit FormatError(IoError error) : kind_(Kind::IoError), io_error_(std::move(error)) {}

  Kind kind_;
  std::string text_;
  std::optional<IoError> io_error_;
  std::optional<Listing> listing_;
};

// The name of a variant as the diagnostic form shows it, e.g. "EmptyFile".
std::string_view kind_name(FormatError::Kind kind);

using Outcome = Status<FormatError>;

}  // namespace converter::formats
