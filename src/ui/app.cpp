#include "cli/cli.h"

namespace quillet {

int run_player_app(const std::optional<std::string>&, bool) {
  return not_built_yet("the launcher window");
}

int run_studio_app(const Args&) { return not_built_yet("the Studio window"); }

}  // namespace quillet
