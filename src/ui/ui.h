#pragma once
// The windows of both editions, built into the quillet-windows module. Each
// call runs the edition's application on the main thread until its last
// window has closed and no launch holds it, and returns the process's exit
// status (0 or 1).

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The player: the launch window for a link (the empty text counts as one),
// else the setup assistant when forced or not yet done, else the main window.
int run_player_app(const std::optional<std::string>& link, bool force_setup);

// Studio, given the arguments after the program name: the first start owns
// the windows; a later one hands its arguments and working directory over.
int run_studio_app(const std::vector<std::string>& args);

// The module's entry points, which the programs look up by these names.
inline constexpr const char* WINDOWS_MODULE = "quillet-windows";
inline constexpr const char* PLAYER_APP_ENTRY = "quillet_run_player_app";
inline constexpr const char* STUDIO_APP_ENTRY = "quillet_run_studio_app";
using PlayerAppEntry = int (*)(const std::optional<std::string>& link, bool force_setup);
using StudioAppEntry = int (*)(const std::vector<std::string>& args);

}  // namespace quillet
