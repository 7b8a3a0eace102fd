#include <gtest/gtest.h>

#include "cli/cli.h"

namespace quillet {
namespace {

// A download reports every block it writes; the line is printed again only
// when its text or its whole percentage changes, wherever standard error goes.
TEST(CliProgress, PrintsALineOnlyWhenWhatItShowsChanges) {
  ::testing::internal::CaptureStderr();
  print_cli_progress("Checking", std::nullopt);
  for (double f : {0.0, 0.001, 0.004, 0.005, 0.5, 0.5, 0.504}) print_cli_progress("Downloading (0 MB)", f);
  print_cli_progress("Downloading (1 MB)", 0.504);
  print_cli_progress("Downloading (1 MB)", 1.0);
  print_cli_progress("Downloading (1 MB)", 1.0);
  print_cli_progress("Unpacking", 1.0);
  // A line of its own ends the progress line; the same progress after it is
  // shown again.
  print_cli_progress("Unpacking", std::nullopt);
  print_cli_progress("Unpacking", std::nullopt);
  print_cli_progress("Unpacking", 1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Checking\n"
            "\rDownloading (0 MB)   0%   "
            "\rDownloading (0 MB)   1%   "
            "\rDownloading (0 MB)  50%   "
            "\rDownloading (1 MB)  50%   "
            "\rDownloading (1 MB) 100%   "
            "\rUnpacking 100%   "
            "Unpacking\n"
            "Unpacking\n"
            "\rUnpacking 100%   ");
}

}  // namespace
}  // namespace quillet
