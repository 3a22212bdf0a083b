/*
 * Turns a FormatError into a display text, a diagnostic text and the heading under which the
 * summary lists the file. The two texts start from the kind and add the payload where they need
 * it; the heading depends on an explicit choice or the I/O error instead. A new kind has to be
 * added to the name table and to the switch here.
 */
#include "formats/format_error.hpp"

#include <array>

#include "escape.hpp"

namespace converter::formats {

namespace {

// Indexed by the numeric value of Kind, so the order must match the enum: EmptyFile has the value
// 3 and finds the fourth name.
constexpr std::array<std::string_view, 10> kKindNames = {
    "InvalidHeader",
    "InvalidLine",
    "InvalidFilename",
    "EmptyFile",
    "IoError",
    "SectionNotFound",
    "BeraternummerNotFound",
    "MandantennummerNotFound",
    "BewegungsdatenNotFound",
    "AbrechnungszeitraumNotFound",
};

// Must agree with the factories that fill text_; a kind left out here would lose its payload in
// debug().
bool carries_text(FormatError::Kind kind) {
  using K = FormatError::Kind;
  return kind == K::InvalidHeader || kind == K::InvalidLine || kind == K::InvalidFilename ||
         kind == K::SectionNotFound;
}

}  // namespace

std::string_view kind_name(FormatError::Kind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

std::string FormatError::display() const {
  switch (kind_) {
    // The rejected text is left out here; debug() and skip_message() show it.
    case Kind::InvalidHeader:
      return "Header is invalid; it must be of the format "
             "Beraternummer;Mandantennummer;Abrechnungszeitraum (Example: 123;048274;11/2023)";
    case Kind::InvalidLine: return "Line is not valid: " + text_;
    case Kind::InvalidFilename: return "File name is not valid: " + text_;
    case Kind::EmptyFile: return "File is empty";
    case Kind::IoError: return "IoError occurred";
    case Kind::SectionNotFound: return "Section " + text_ + " not found";
    case Kind::BeraternummerNotFound: return "Beraternummer not found";
    case Kind::MandantennummerNotFound: return "Mandantennummer not found";
    case Kind::BewegungsdatenNotFound: return "Bewegungsdaten not found";
    case Kind::AbrechnungszeitraumNotFound: return "Abrechnungszeitraum not found";
  }
  // Reached only when kind_ holds none of the declared values.
  return {};
}

Listing FormatError::listing() const {
  if (listing_) return *listing_;
  if (io_error_ && io_error_->kind() != IoErrorKind::OutOfMemory) return Listing::Unreadable;
  return Listing::NotMerged;
}

std::string FormatError::debug() const {
  std::string out(kind_name(kind_));
  if (kind_ == Kind::IoError) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // "(" + std::string&&.
    out.append("(").append(io_error_->debug()).append(")");
  } else if (carries_text(kind_)) {
    out.append("(").append(quote_debug(text_)).append(")");
  }
  return out;
}

}  // namespace converter::formats
