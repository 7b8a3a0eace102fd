#pragma once
// The Studio window (studio_window.cpp) and its Settings and Advanced pages,
// each in its own source file. Every page writes into the window's shared
// settings and shows its messages as toasts of the window's overlay.

#include <string>

#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

// The Studio page's description: "Roblox Studio {version}" or "Roblox Studio
// not installed yet", a newline, then "Wexmoor: {path}" or "Wexmoor not
// found", what a launch with `config` would use.
std::string studio_status_text(const Config& config);

// The Settings page (studio_settings_page.cpp): Wexmoor, Studio's options and
// this machine's.
GtkWidget* build_studio_settings_page(const SharedSettings& settings, AdwToastOverlay* toasts);

// Stores `path` as the Wexmoor to use (whatever it names), saves, and toasts
// which Wexmoor a launch would now use: "Using {}" or "That file does not
// exist". A path that cannot be saved is taken back instead (the page's path
// entry and runner row show the stored one) and the window's failure toast
// says why.
void set_runtime_path(const SharedSettings& settings, AdwToastOverlay* toasts, const std::string& path);

// The Advanced page (studio_advanced_page.cpp): FastFlags, Environment,
// Launch arguments and Folders.
GtkWidget* build_studio_advanced_page(const SharedSettings& settings, AdwToastOverlay* toasts);

}  // namespace quillet::ui
