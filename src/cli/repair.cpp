#include <cstdio>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "cli/cli.h"
#include "provision/prefix_commands.h"
#include "provision/processes.h"
#include "provision/runtime_locate.h"

namespace quillet {
namespace {

int repair_player() {
  stop_running_roblox();
  if (auto build = reinstall(print_cli_progress); !build) {
    fmt::print(stderr, "\n{}: {}\n", program_name(), build.error().message);
    return 1;
  }
  fmt::print(stderr, "\n");
  std::fflush(stderr);

  const Config config = load_config();
  if (const auto runtime = locate_runtime(config); runtime && quillet::is_directory(prefix_dir() / "root")) {
    if (const Status repaired = repair_prefix(*runtime); !repaired) {
      fmt::print(stderr, "{}: could not repair the prefix: {}\n", program_name(), repaired.error().message);
      return 1;
    }
  }
  return print_verify_report();
}

int repair_studio() {
  auto build = repair_client(print_cli_progress);
  if (!build) {
    fmt::print(stderr, "\n{}: {}\n", program_name(), build.error().message);
    return 1;
  }
  fmt::print(stderr, "\n{} {} is installed again\n", product_name(), build->version);
  return 0;
}

}  // namespace

int run_repair_command() { return is_studio() ? repair_studio() : repair_player(); }

}  // namespace quillet
