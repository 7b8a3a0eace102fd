#include "cli/cli.h"

namespace quillet {

int print_verify_report() { return not_built_yet("verify without a path"); }

}  // namespace quillet
