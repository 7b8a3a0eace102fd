#include "cli/cli.h"

namespace quillet {

int run_headless_launch(const std::optional<std::string>&) { return not_built_yet("launch"); }

}  // namespace quillet
