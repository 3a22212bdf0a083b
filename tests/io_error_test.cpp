/*
 * Checks the two texts an I/O error can give, the plain message and the debug form, once for an
 * error built from a system code and once for one built from a kind and a text.
 */
#include "io_error.hpp"

#include <gtest/gtest.h>

#include "escape.hpp"
#include "platform/os_error.hpp"

namespace converter {
namespace {

// Code 2 is "not found" on POSIX (ENOENT) and on Windows (ERROR_FILE_NOT_FOUND).
constexpr int kNotFound = 2;

TEST(IoErrorTest, OsErrorShowsTheSystemTextAndCode) {
  const IoError error = platform::os_error(kNotFound);
  const std::string text = platform::os_error_text(kNotFound);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(error.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(error.os_code(), kNotFound);
  EXPECT_EQ(error.message(), text + " (os error 2)");
  // The expected text is put together from what the system itself returns, so this holds whatever
  // language its messages are in.
  EXPECT_EQ(error.debug(), "Os { code: 2, kind: NotFound, message: " + quote_debug(text) + " }");
#ifndef _WIN32
  EXPECT_EQ(error.debug(),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
#endif
}

TEST(IoErrorTest, OwnErrorsShowTheirMessageAndKind) {
  const IoError error = IoError::custom(IoErrorKind::WriteZero, "failed to write \"whole\" buffer");
  EXPECT_FALSE(error.os_code().has_value());
  EXPECT_EQ(error.message(), "failed to write \"whole\" buffer");
  // Inner quotes are escaped in the debug form, while message() gives them back bare.
  EXPECT_EQ(error.debug(),
            R"(Custom { kind: WriteZero, error: "failed to write \"whole\" buffer" })");
}

}  // namespace
}  // namespace converter
