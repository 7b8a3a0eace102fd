/*
 * Ensures a build is installed, passing true and the command-line progress printer, then prints
 * its version or the error.
 */
#include <cstdio>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/text.h"
#include "cli/cli.h"
#include "provision/install.h"

namespace quillet {

int run_update_command() {
  auto build = ensure_installed(true, print_cli_progress);
  if (!build) {
    // The leading newline ends the progress line, which is written without one.
    fmt::print(stderr, "\n{}: {}\n", program_name(), escape_controls(build.error().message));
    return 1;
  }
  fmt::print(stderr, "\n{} {} is installed\n", product_name(), escape_controls(build->version));
  return 0;
}

}  // namespace quillet
