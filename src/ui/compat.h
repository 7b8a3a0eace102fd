#pragma once
// Stand-ins for widgets that came after GTK 4.8 and libadwaita 1.2, composed
// from what those versions have. Each offers what the windows use of the newer
// widget, under its name (toolbar_view_* for AdwToolbarView, and so on) and
// with its behaviour: a switch row and a spin row notify "active" and "value"
// only when the value really changes, as the newer rows do. Moving to a newer
// libadwaita changes this file and its source only.
//
// Unlike the newer widgets, nothing here reads a text as markup: titles,
// subtitles, banners and dialog texts are shown as they are.

#include <functional>
#include <optional>
#include <string>

#include "ui/gtk.h"

namespace quillet::ui {

// AdwToolbarView (libadwaita 1.4): top bars above one content widget.
GtkWidget* toolbar_view_new();
void toolbar_view_add_top_bar(GtkWidget* view, GtkWidget* bar);
void toolbar_view_set_content(GtkWidget* view, GtkWidget* content);

// AdwSwitchRow (1.4): an action row with a switch; property "active". A
// screen reader hears the switch by the row's title, once, described by
// its subtitle; so for the spin row's spin button.
GtkWidget* switch_row_new(const char* title, const char* subtitle);
bool switch_row_get_active(GtkWidget* row);
void switch_row_set_active(GtkWidget* row, bool active);

// GtkSwitch (4.8) tells screen readers the state its outermost set_active
// asked for, also when a handler of that change set it back (a change that
// could not be saved, taken back): this keeps what they hear what the switch
// shows, from the main loop's next turn on. Switch rows do it themselves.
void switch_keep_heard_as_shown(GtkWidget* toggle);

// AdwSpinRow (1.4): an action row with a spin button; property "value".
GtkWidget* spin_row_new_with_range(const char* title, const char* subtitle, double min, double max, double step);
double spin_row_get_value(GtkWidget* row);
void spin_row_set_value(GtkWidget* row, double value);

// AdwBanner (1.3): a title on a bar that is revealed or not.
GtkWidget* banner_new(const char* title);
void banner_set_title(GtkWidget* banner, const char* title);
void banner_set_revealed(GtkWidget* banner, bool revealed);
bool banner_get_revealed(GtkWidget* banner);
std::string banner_get_title(GtkWidget* banner);

// AdwSpinner (1.6): a spinner that always spins.
GtkWidget* spinner_new();

// AdwAlertDialog (1.5): a heading, a body and responses; emits "response"
// with the chosen id (the close response when it is dismissed). Presented
// over the window that holds `parent`, or on its own.
GtkWidget* alert_dialog_new(const char* heading, const char* body);
void alert_dialog_add_response(GtkWidget* dialog, const char* id, const char* label);
void alert_dialog_set_response_appearance(GtkWidget* dialog, const char* id, AdwResponseAppearance appearance);
void alert_dialog_set_default_response(GtkWidget* dialog, const char* id);
void alert_dialog_set_close_response(GtkWidget* dialog, const char* id);
void alert_dialog_present(GtkWidget* dialog, GtkWidget* parent);

// GtkFileDialog (GTK 4.10), opening one file: `done` gets the chosen file's
// local path, or nothing when the user cancelled, the dialog failed or the
// file has no local path.
void file_dialog_open(GtkWidget* parent, const char* title, std::function<void(std::optional<std::string>)> done);

// GtkFileLauncher (GTK 4.10): opens `path` (a file or a folder) with the
// desktop's application for it, or, with `always_ask`, with the one the user
// picks. `done` gets nothing on success, else the failure's message;
// `dismissed` tells a chooser the user closed from other failures.
struct LaunchFailure {
  std::string message;
  bool dismissed = false;
};
void file_launcher_launch(const std::string& path, GtkWidget* parent, bool always_ask,
                          std::function<void(std::optional<LaunchFailure>)> done);

// AdwActionRow:subtitle-selectable (1.3).
void action_row_set_subtitle_selectable(GtkWidget* row, bool selectable);

}  // namespace quillet::ui
