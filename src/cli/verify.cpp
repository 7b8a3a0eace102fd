#include "cli/cli.h"

namespace quillet {

int run_verify_command(const Args&) { return not_built_yet("verify"); }

}  // namespace quillet
