#include "cli/cli.h"

namespace quillet {

int run_install_desktop_command(const Args&) { return not_built_yet("install-desktop"); }
int run_uninstall_desktop_command() { return not_built_yet("uninstall-desktop"); }

}  // namespace quillet
