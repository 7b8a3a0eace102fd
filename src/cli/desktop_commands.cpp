/*
 * Command wrappers for the desktop menu entries: install prints the desktop layer's error and
 * exits 1 on failure, while uninstall always exits 0.
 */
#include <cstdio>
#include <string>

#include "base/text.h"
#include "cli/cli.h"
#include "desktop/desktop.h"

namespace quillet {

int run_install_desktop_command(const Args& args) {
  bool make_default = false;
  // Any argument equal to --default turns on the default-handler step; other arguments are
  // ignored.
  for (const std::string& arg : args) make_default = make_default || arg == "--default";
  if (auto installed = install_desktop_entries(make_default); !installed) {
    std::fprintf(stderr, "%s: %s\n", std::string(program_name()).c_str(),
                 escape_controls(installed.error().message).c_str());
    return 1;
  }
  return 0;
}

int run_uninstall_desktop_command() {
  uninstall_desktop_entries();
  return 0;
}

}  // namespace quillet
