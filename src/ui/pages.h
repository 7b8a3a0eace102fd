#pragma once
// The pages of the player's main window besides Play, each in its own source
// file. Every page writes into the window's shared settings and shows its
// messages as toasts of the window's overlay.

#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

// The Settings page (settings_page.cpp).
GtkWidget* build_settings_page(const SharedSettings& settings, AdwToastOverlay* toasts);
// The Profiles page (profiles_page.cpp).
GtkWidget* build_profiles_page(const SharedSettings& settings, AdwToastOverlay* toasts);

}  // namespace quillet::ui
