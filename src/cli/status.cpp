#include "cli/cli.h"

namespace quillet {

int run_status_command() { return not_built_yet("status"); }

}  // namespace quillet
