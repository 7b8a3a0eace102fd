#pragma once
// One ordered map of the settings (FastFlags, environment variables) as a
// boxed list: an add row first, then one row per entry in key order, with
// the name as title, the value's shown text as subtitle (both cut short
// when long, ui/outside_text.h), a button that copies the whole shown text
// and one that removes the entry.
//
// The entries are a boxed list view below the add row (ui/boxed_list_view.h)
// over a list model of the map's names: only the rows in view exist, however
// large the map, and the keys and the focus are the boxed list's. A row
// takes the focus itself and is read by its name. Nothing is made for the
// map until the list is first shown, so a page nobody opens costs nothing.
// A change of the map changes the model, never the rows: map_list_refresh
// shows the map as it is now, in one change of the model that replaces only
// the run of names that differs. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/gtk.h"

namespace quillet::ui {

struct MapListSource {
  // The map's names in key order, as views of its keys (valid until the
  // map next changes).
  std::function<std::vector<std::string_view>()> names;
  // A name's value as a row shows it, whole; nothing when the map lacks it.
  std::function<std::optional<std::string>(const std::string& name)> shown;
  // Removes a name from the map and saves (what a failed save shows is the
  // settings' business: the list is refreshed either way).
  std::function<void(const std::string& name)> remove;
};

// The list, with `add` (an entry row) as its first row; `label` names the
// entries' list for screen readers. `toasts` is borrowed: it must outlive
// the list (an ancestor does). Copying a value says "Copied to clipboard"
// there.
GtkWidget* map_list_new(GtkWidget* add, MapListSource source, AdwToastOverlay* toasts, const char* label);

// Shows the map as it is now: names that came or went gain or lose their
// row, and the rows in view show their names' values again. The other rows
// stay as they are (with their focus and the scroll position).
void map_list_refresh(GtkWidget* list);

// The name an item of a map list's model stands for, whole.
const std::string& map_list_item_name(gpointer item);

}  // namespace quillet::ui
