#pragma once
// The player's main window and its Play page.

#include <string>

#include "base/config.h"
#include "launch/worker.h"
#include "ui/gtk.h"

namespace quillet::ui {

// The Play page's description: "Roblox {version}" or "Roblox not installed
// yet", a newline, then "Wexmoor: {path}" or "Wexmoor not found", what a
// launch with `config` would use.
std::string play_status_text(const Config& config);

// What Play does once the launch worker has started: follows `launch` on the
// Play page (the "play" page of the main window), with the Play button
// insensitive and the application held until the launch fails or its client
// exits.
void follow_play_launch(GtkWidget* play_page, Receiver<LaunchEvent> launch);

}  // namespace quillet::ui
