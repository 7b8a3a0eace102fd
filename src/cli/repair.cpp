#include <cstdio>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/text.h"
#include "cli/cli.h"
#include "provision/prefix_commands.h"
#include "provision/processes.h"

namespace quillet {
namespace {

int fail_with(const Error& error) {
  fmt::print(stderr, "{}: {}\n", program_name(), escape_controls(error.message));
  return 1;
}

// The player's repair ends with the verify report; the prefix step prints no
// progress line of its own.
int repair_player() {
  stop_running_roblox();
  auto build = reinstall(print_cli_progress);
  fmt::print(stderr, "\n");
  if (!build) return fail_with(build.error());
  std::fflush(stderr);
  if (auto restored = restore_prefix_files(nullptr); !restored) return fail_with(restored.error());
  return print_verify_report();
}

int repair_studio() {
  auto build = repair_client(print_cli_progress);
  fmt::print(stderr, "\n");
  if (!build) return fail_with(build.error());
  fmt::print(stderr, "{} {} is installed again\n", product_name(), escape_controls(build->version));
  return 0;
}

}  // namespace

int run_repair_command() { return is_studio() ? repair_studio() : repair_player(); }

}  // namespace quillet
