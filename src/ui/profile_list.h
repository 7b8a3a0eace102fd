#pragma once
// The Profiles page's list: the record's per-game profiles as a list model,
// shown in a boxed list view (ui/boxed_list_view.h) whose rows edit and
// remove them. Main thread only.
//
// Each profile has an expander row (ui/boxed_list_expander.h) titled with
// the game's name, shown by the rules for texts from outside
// (ui/outside_text.h), subtitled "Place {id}", with a remove button and,
// once expanded, its "Graphics quality", "Frame cap" and "FastFlags" rows. A row edits the first profile
// with its place ID and removes every profile with it; it never refers to a
// profile by position. Every change is saved at once. Once a save has
// answered, the rows show what the file holds: a change that could not be
// saved is taken back (the window's failure watcher says why), a removal
// that could not be saved leaves the row, and when the file's record is
// taken over the list shows its profiles.

#include <memory>

#include "base/config.h"
#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

class ProfileList {
 public:
  // The list of the record's profiles, as they are now.
  explicit ProfileList(const SharedSettings& settings);

  // The list's widget, made by the constructor; the caller places it, and
  // only the widget tree holds it.
  GtkWidget* widget() const { return widget_; }

  // Shows the record's profiles again, after a change that was saved (a
  // profile added): the list keeps its rows where it can.
  void show_stored() const;

  // Names the widget that takes the keyboard focus when the last profile is
  // removed from the list while it had the focus (the row that adds
  // profiles). The list does not hold it.
  void focus_when_empty(GtkWidget* widget) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  GtkWidget* widget_;
};

}  // namespace quillet::ui
