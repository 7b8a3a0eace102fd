#pragma once
// The two groups of the player's Settings page that have rules of their own
// (settings_page.cpp builds the page and its plain groups). Each is built
// from `initial`, the copy of the record taken when the page is built,
// writes into `settings` by the write rule (preference_rows.h), and shows the
// record again whenever a change is taken back or the file's record is taken
// over (show_setting).

#include "base/config.h"
#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

// "FastFlags" (flags_group.cpp): one row per FLAG_PRESETS row and the Fast
// preset button.
GtkWidget* build_flags_group(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts);

// "Wexmoor" (wexmoor_group.cpp): the path entry and the Pommel runners
// outside Flatpak, and the link-handler row. "Using {}" or "That file does
// not exist" follows only a path that was saved.
GtkWidget* build_wexmoor_group(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts,
                               bool flatpak);

}  // namespace quillet::ui
