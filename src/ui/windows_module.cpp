// The quillet-windows module's entry points: the programs load the module
// when a window opens and call these.
#include "ui/ui.h"

extern "C" int quillet_run_player_app(const std::optional<std::string>& link, bool force_setup) {
  return quillet::run_player_app(link, force_setup);
}

extern "C" int quillet_run_studio_app(const std::vector<std::string>& args) {
  return quillet::run_studio_app(args);
}
