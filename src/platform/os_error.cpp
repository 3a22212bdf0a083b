/*
 * Joins the per-system lookups of code, kind and text into one IoError.
 */
#include "platform/os_error.hpp"

namespace converter::platform {

IoError os_error(int code) { return IoError::os(code, os_error_kind(code), os_error_text(code)); }

IoError last_os_error() { return os_error(last_os_error_code()); }

}  // namespace converter::platform
