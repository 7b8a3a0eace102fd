/*
 * Player verify command: without a path it prints the full report; with one it checks that path
 * and prints its verdict, exiting 1 when modified.
 */
#include <cstdio>

#include "base/text.h"
#include "cli/cli.h"
#include "integrity/verify.h"

namespace quillet {

int run_verify_command(const Args& args) {
  if (args.size() < 2) return print_verify_report();
  const std::string& path = args[1];
  auto checked = verify_app(path);
  if (checked) {
    std::printf("%s: as Roblox signed it\n", escape_controls(path).c_str());
    return 0;
  }
  std::printf("%s: modified: %s\n", escape_controls(path).c_str(), escape_controls(checked.error().message).c_str());
  return 1;
}

}  // namespace quillet
