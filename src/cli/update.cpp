#include "cli/cli.h"

namespace quillet {

int run_update_command() { return not_built_yet("update"); }

}  // namespace quillet
