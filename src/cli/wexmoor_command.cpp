/*
 * Copies the runtime binary named on the command line into place and prints where it went; without
 * a path it prints the usage text and returns 1.
 */
#include <fmt/format.h>

#include "base/edition.h"
#include "base/text.h"
#include "cli/cli.h"
#include "provision/runtime_copy.h"

namespace quillet {

int install_runtime_binary(const std::optional<std::string>& path) {
  if (!path) return print_usage();
  auto installed = install_runtime_copy(*path);
  if (!installed) {
    fmt::print(stderr, "{}: {}\n", program_name(), escape_controls(installed.error().message));
    return 1;
  }
  fmt::print(stderr, "Wexmoor installed at {}\n", escape_controls(display(*installed)));
  return 0;
}

}  // namespace quillet
