/*
 * Builds I/O errors and renders them as text. Whether an error holds an OS code, not the value of
 * that code, decides between the two forms in both message and debug.
 */
#include "io_error.hpp"

#include "escape.hpp"

namespace converter {

namespace {

constexpr std::string_view kKindNames[] = {
#define CONVERTER_IO_ERROR_KIND(name) #name,
    CONVERTER_IO_ERROR_KINDS(CONVERTER_IO_ERROR_KIND)
#undef CONVERTER_IO_ERROR_KIND
};

}  // namespace

// The array and the enum expand the same list in the same order, so an enumerator's value is its
// name's index; giving enumerators explicit values would break this.
std::string_view kind_name(IoErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

IoError IoError::os(int code, IoErrorKind kind, std::string text) {
  return IoError(kind, code, std::move(text));
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message));
}

std::string IoError::message() const {
  if (!os_code_) return text_;
  return text_ + " (os error " + std::to_string(*os_code_) + ")";
}

std::string IoError::debug() const {
  if (!os_code_) {
    return "Custom { kind: " + std::string(kind_name(kind_)) + ", error: " + quote_debug(text_) +
           " }";
  }
  return "Os { code: " + std::to_string(*os_code_) + ", kind: " + std::string(kind_name(kind_)) +
         ", message: " + quote_debug(text_) + " }";
}

}  // namespace converter
