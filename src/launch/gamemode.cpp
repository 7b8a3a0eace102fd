/*
 * Forwards the pid and the Flatpak flag to the quillet-gamemode module's function, and does
 * nothing when that lookup yields nothing.
 */
#include "launch/gamemode.h"

#include "base/paths.h"
#include "platform/modules.h"

namespace quillet {

void register_with_gamemode(pid_t pid) {
  using Register = void (*)(int pid, bool portal);
  if (auto call = module_function<Register>("quillet-gamemode", "quillet_register_with_gamemode"))
    (*call)(pid, in_flatpak());
}

}  // namespace quillet
