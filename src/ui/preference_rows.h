#pragma once
// The rows the player's Settings and Profiles pages are made of, and their
// change signals as lambdas that receive the new value. A row's initial
// state is given when it is made, before any handler is connected, so that
// building a page writes nothing; the handlers run only on a real change.
//
// Handlers are owned by the row they are connected to. They may hold
// borrowed pointers to widgets that live at least as long as that row (its
// ancestors, and siblings in the same group); anything that outlives the
// page, a job's poll for one, holds owned references instead.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "provision/runners.h"
#include "ui/compat.h"
#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

// The write rule of every settings control: one change to the record, then
// the whole record saved. A change that cannot be saved is taken back: the
// window's failure watcher says why, and every control bound with
// show_setting shows the stored value again.
void write_setting(SharedSettings settings, const std::function<void(Config&)>& change);
// The same for a control that tells how the save went: its result.
Status save_setting(SharedSettings settings, const std::function<void(Config&)>& change);

// Keeps `widget` showing what the record holds: `show` runs whenever the
// record changes other than by a successful change (a change taken back,
// the file's record taken over), until the widget is gone. `show` may
// borrow the widget, and sets its controls with the set_back_* calls below.
void show_setting(GtkWidget* widget, const SharedSettings& settings, std::function<void(const Config&)> show);
// The same for a view that is also told what the views showed before
// (SharedSettings::add_view), so that it leaves alone what did not change.
void show_setting(GtkWidget* widget, const SharedSettings& settings, SharedSettings::View show);
// Keeps `widget` following the record after every change of it, successful
// ones made in this window included (SharedSettings::add_follower).
void follow_setting(GtkWidget* widget, const SharedSettings& settings, std::function<void(const Config&)> show);

// How a view sets a control back to the stored value. The change the
// control then reports (at once, or only once every view has been shown: the
// toolkit may hold a switch's report back) is nobody's choice, so the
// handlers connected with on_toggled, on_value and on_selected below skip
// it, and so does any other handler that asks reported_set_back. Nothing is
// set, and nothing skipped, when the control shows the value already.
void set_back_active(GtkWidget* control, bool on);      // a switch row or a GtkSwitch
void set_back_value(GtkWidget* control, double value);  // a spin row or a GtkSpinButton
void set_back_selected(GtkWidget* row, guint index);    // a combo row
// Whether the change `control` reports now is a set-back one (asking
// answers each set-back once).
bool reported_set_back(GtkWidget* control);

// Keeps an entry row showing a text setting that is stored trimmed (the
// entry keeps the text as typed): whenever `show_setting` would show the
// record and the stored text is not the one shown before (the file changed
// it, or a change of it was taken back), an entry whose trimmed text
// (entry_row_value) is not `stored(record)` is given the stored text,
// without offering it to apply. Text being typed stays while its setting
// does not change.
void show_entry_setting(GtkWidget* entry, const SharedSettings& settings,
                        std::function<std::string(const Config&)> stored);

// The text of a failed save: "Could not save the settings: {}".
std::string save_failed_text(const Error& error);

// The groups and rows below show every text as it is, never read as markup
// (titles and subtitles may hold paths or names the user chose).

// A preferences group; a null title or description gives none.
GtkWidget* group_new(const char* title, const char* description);
// An action row with a title and a subtitle.
GtkWidget* plain_row_new(const char* title, const std::string& subtitle);
// A flat icon button, vertically centred, with `tooltip` as its tooltip and
// `label` as the name a screen reader gives it.
GtkWidget* icon_button_new(const char* icon, const char* tooltip, const std::string& label);

// The combo row over the runners Pommel installed: "Choose one" first, then
// each runner's label ("{} · Pommel Flatpak" for one of Pommel's Flatpak),
// with the runner whose executable is the record's `wexmoor` selected, now
// and whenever show_setting would show the record ("Choose one" when none
// is). A runner the user chooses calls `chosen` with its executable's path
// as text; "Choose one", and the row being set back, call nothing.
GtkWidget* runner_row_new(const SharedSettings& settings, std::vector<Runner> runners,
                          std::function<void(const std::string& path)> chosen);

// A combo row of fixed texts with entry `selected` chosen (an index past
// the entries chooses none).
GtkWidget* combo_row_new(const char* title, const char* subtitle, std::span<const std::string> entries,
                         guint selected);
// An entry row holding `text` (a stored text, shown as editable_text gives
// it), with the apply button shown.
GtkWidget* entry_row_new(const char* title, std::string_view text);
// The entry row's text as shown (not trimmed).
std::string entry_row_text(GtkWidget* row);
// What the entry row's text stands for: the text the program last gave it
// while it shows that as it was given (whole, though the field shows it cut
// short or with its nuls as signs), else its text as shown. A field the
// user has not changed thus applies the stored text as it is.
std::string entry_row_value(GtkWidget* row);
// Sets the entry row's text for the program, not as the user's edit (as
// editable_text gives it): the apply button does not come up for it, and
// "apply" is not fired.
void entry_row_show_text(GtkWidget* row, std::string_view text);

// "notify::selected" of a combo row: handler(index).
template <typename F>
void on_selected(GtkWidget* row, F handler) {
  on<void(GObject*, GParamSpec*)>(row, "notify::selected", [handler = std::move(handler)](GObject* self, GParamSpec*) {
    if (reported_set_back(GTK_WIDGET(self))) return;
    handler(adw_combo_row_get_selected(ADW_COMBO_ROW(self)));
  });
}

// "notify::active" of a switch row: handler(on).
template <typename F>
void on_toggled(GtkWidget* row, F handler) {
  on<void(GObject*, GParamSpec*)>(row, "notify::active", [handler = std::move(handler)](GObject* self, GParamSpec*) {
    if (reported_set_back(GTK_WIDGET(self))) return;
    handler(switch_row_get_active(GTK_WIDGET(self)));
  });
}

// "notify::value" of a spin row: handler(value).
template <typename F>
void on_value(GtkWidget* row, F handler) {
  on<void(GObject*, GParamSpec*)>(row, "notify::value", [handler = std::move(handler)](GObject* self, GParamSpec*) {
    if (reported_set_back(GTK_WIDGET(self))) return;
    handler(spin_row_get_value(GTK_WIDGET(self)));
  });
}

// "apply" of an entry row: handler(the text it stands for, entry_row_value).
template <typename F>
void on_apply(GtkWidget* row, F handler) {
  on<void(AdwEntryRow*)>(row, "apply", [handler = std::move(handler)](AdwEntryRow* self) {
    handler(entry_row_value(GTK_WIDGET(self)));
  });
}

}  // namespace quillet::ui
