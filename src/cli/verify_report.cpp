#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "base/config.h"
#include "base/paths.h"
#include "cli/cli.h"
#include "provision/prefix_check.h"
#include "integrity/verify.h"
#include "provision/installed.h"
#include "provision/runtime_locate.h"

namespace quillet {

int print_verify_report() {
  bool failed = false;

  if (const auto build = read_installed_build()) {
    const auto start = std::chrono::steady_clock::now();
    const Status checked = verify_app(app_bundle_path(build->upload));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (checked) {
      fmt::print("roblox:   {} as Roblox signed it ({:.1f} s)\n", build->version, took.count());
    } else {
      fmt::print("roblox:   modified: {}\n", checked.error().message);
      failed = true;
    }
  } else {
    fmt::print("roblox:   not installed\n");
  }
  std::fflush(stdout);

  const Config config = load_config();
  const auto runtime = locate_runtime(config);
  if (!quillet::is_directory(prefix_dir() / "root")) {
    fmt::print("prefix:   not created yet\n");
  } else if (!runtime) {
    fmt::print("prefix:   no Wexmoor to check it with\n");
  } else if (const Status checked = check_prefix(*runtime, false); checked) {
    fmt::print("prefix:   system files match the pinned base\n");
  } else {
    fmt::print("prefix:   {}\n", checked.error().message);
    failed = true;
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

}  // namespace quillet
