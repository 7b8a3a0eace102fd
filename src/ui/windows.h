#pragma once
// The windows the application objects open, one source file each.

#include <optional>
#include <string>

#include "base/result.h"
#include "launch/worker.h"
#include "ui/gtk.h"

namespace quillet::ui {

// The small window a Roblox link shows while its launch starts
// (launch_window.cpp). Kept hidden when asked, unless the launch fails.
void show_launch_window(GtkApplication* app, const std::string& link, bool hidden);
// The same window following a launch that has already started.
void follow_launch_in_window(GtkApplication* app, Receiver<LaunchEvent> launch, bool hidden);

// The player's main window with its Play, Settings and Profiles pages
// (player_window.cpp). A new window at every call. `unsaved`: why the
// settings that led to it (setup's Finish) could not be saved, which the
// window then says in a toast ("Could not save the settings: {}").
void show_main_window(GtkApplication* app, const std::optional<Error>& unsaved = std::nullopt);

// The Studio window (studio_window.cpp): presents the existing one, whose
// widget name is "studio-main", or builds it; `unsaved` as above.
void show_studio_window(GtkApplication* app, const std::optional<Error>& unsaved = std::nullopt);

// The setup assistant of the running edition (setup_assistant.cpp).
void build_setup_assistant(GtkApplication* app);

}  // namespace quillet::ui
