#include "base/log.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The lines carry what Discord answered and what the client's log holds.
TEST(Log, TheStandardErrorSinkEscapesControlCharacters) {
  ::testing::internal::CaptureStderr();
  stderr_log_sink("discord answered \x1b[2J\r\nfake line");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quillet: discord answered \\x1b[2J\\r\\nfake line\n");
}

}  // namespace
}  // namespace quillet
