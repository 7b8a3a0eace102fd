#include "cli/cli.h"

namespace quillet {

int run_repair_command() { return not_built_yet("repair"); }

}  // namespace quillet
