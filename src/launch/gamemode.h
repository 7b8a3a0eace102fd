#pragma once
// Registering a started client with GameMode, which switches the machine to
// its performance settings while the game runs. Outside a Flatpak the call
// goes to GameMode's own service on the session bus; inside one, to the
// desktop portal's GameMode interface.

#include <sys/types.h>

namespace quillet {

// Calls RegisterGame(pid) and discards the answer. Best effort: no session
// bus, no service or an error answer are all silent. Blocks for at most the
// call's 2-second limit once the bus is connected.
void register_with_gamemode(pid_t pid);

}  // namespace quillet
