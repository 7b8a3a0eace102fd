#pragma once
// The keyboard and the focus of a boxed list view (ui/boxed_list_view.h, which
// describes what the user sees): the arrow and page keys move between rows
// (Left and Right among a row's controls),
// Enter and Space reach the focused control, and the focus follows a row
// whose item leaves the model. Main thread only.

#include "ui/gtk.h"

namespace quillet::ui {

// Handles the navigation keys of `list` and keeps its focus through the
// changes of `model`, the list's items. `model` must not be in the list view
// yet (the focused row is noted before the view hears of a change), nor in a
// selection model. `head`, when not null, is the row above the list: it takes
// the focus when the list is left empty. The state lives as long as `list`.
void handle_list_keys(GtkWidget* list, GListModel* model, GtkWidget* head);

// Whether the scrolled window around a list follows the list's height (its
// natural height is the list's, up to a bound) or not.
enum class ListHeight { Followed, Ignored };

// The holder of `content` (`list`, or a scrollable clamp holding it), a
// scrollable for a scrolled window to hold, through which the focus comes
// into the list from outside: at the first row going forward, at the last
// going back, scrolled into view, whichever rows the list has made; never
// at the scrolled window itself. An empty list is passed by. Unless the
// scrolled window follows the list's height, the list is measured only at
// the width it is laid out at (it is then as tall as nothing to those who
// ask otherwise). It holds `content`.
GtkWidget* list_frame_new(GtkWidget* list, GtkWidget* content, ListHeight height);

// Makes `head` the widget that takes the focus when the list is left empty;
// it may go before the list does.
void set_list_head(GtkWidget* list, GtkWidget* head);

// Makes `row`, the child of `item`, pass Enter and Space to its focused
// control, and names the item for the keys above.
void handle_row_keys(GtkListItem* item, GtkWidget* row);

}  // namespace quillet::ui
