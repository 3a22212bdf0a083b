#include "io_error.hpp"

#include <gtest/gtest.h>

#include "escape.hpp"
#include "platform.hpp"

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
  EXPECT_EQ(error.debug(),
            R"(Custom { kind: WriteZero, error: "failed to write \"whole\" buffer" })");
}

TEST(IoErrorTest, KindsMapFromTheSystemsCodes) {
#ifdef _WIN32
  EXPECT_EQ(platform::os_error_kind(5), IoErrorKind::PermissionDenied);
  EXPECT_EQ(platform::os_error_kind(80), IoErrorKind::AlreadyExists);
  EXPECT_EQ(platform::os_error_kind(112), IoErrorKind::StorageFull);
  EXPECT_EQ(platform::os_error_kind(32), IoErrorKind::ResourceBusy);
#else
  EXPECT_EQ(platform::os_error_kind(EACCES), IoErrorKind::PermissionDenied);
  EXPECT_EQ(platform::os_error_kind(EEXIST), IoErrorKind::AlreadyExists);
  EXPECT_EQ(platform::os_error_kind(ENOSPC), IoErrorKind::StorageFull);
  EXPECT_EQ(platform::os_error_kind(EISDIR), IoErrorKind::IsADirectory);
  EXPECT_EQ(platform::os_error_kind(EROFS), IoErrorKind::ReadOnlyFilesystem);
#endif
  EXPECT_EQ(platform::os_error_kind(999999), IoErrorKind::Uncategorized);
  EXPECT_EQ(kind_name(IoErrorKind::PermissionDenied), "PermissionDenied");
  EXPECT_EQ(kind_name(IoErrorKind::Uncategorized), "Uncategorized");
}

}  // namespace
}  // namespace converter
