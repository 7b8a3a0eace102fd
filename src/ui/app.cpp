#include "ui/ui.h"

#include <fmt/format.h>

#include "base/edition.h"

namespace quillet {

int run_player_app(const std::optional<std::string>&, bool) {
  fmt::print(stderr, "{}: the launcher window is not built yet\n", program_name());
  return 1;
}

int run_studio_app(const std::vector<std::string>&) {
  fmt::print(stderr, "{}: the Studio window is not built yet\n", program_name());
  return 1;
}

}  // namespace quillet
