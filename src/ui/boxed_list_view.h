#pragma once
// A list of any length that looks like a preferences group's boxed list: a
// GtkListView over a list model, styled as libadwaita's card of rows, inside
// a scrolled window of its own (the list must be the scrollable for the
// toolkit to make rows only for the items around the ones in view) and
// clamped to the width of a preferences page. Keyboard navigation and focus
// are the list view's own.
//
// The factory makes and binds the rows, and places each with
// boxed_list_view_set_row. A row widget is bound to one item after another as
// the user scrolls, so what a row's handlers act on is the item bound at the
// time, never state captured when the row was made.
//
// The keyboard: Tab moves through the rows' controls in view; Up and Down
// move to the row before or after (Page Up, Page Down, Home and End further),
// scrolling it into view, from any control that does not take those keys
// itself (text, a spin button's value, an open popover); Enter and Space act
// on the focused control, as anywhere else in a window.
//
// Rows are made only once the list is first shown: a page that is never
// opened costs no rows. With few items the card ends with its last row;
// with none it is hidden.

#include "ui/gtk.h"

namespace quillet::ui {

// The scrolled window holding the list; it expands vertically. `label` is
// the list's name for screen readers. The widget holds its own references
// to `model` and `factory`.
GtkWidget* boxed_list_view_new(GListModel* model, GtkListItemFactory* factory, const char* label);

// The list view inside a widget made by boxed_list_view_new.
GtkListView* boxed_list_view_list(GtkWidget* widget);

// Scrolls the item at `position` into view and gives its row the focus (its
// first control), once the list has made and laid out that row.
void boxed_list_view_focus_row(GtkListView* list, guint position);

// Places `row` in `item` (for a factory's "setup"): a row of the card, whose
// controls are what the user selects and activates, not the item itself.
void boxed_list_view_set_row(GtkListItem* item, GtkWidget* row);

}  // namespace quillet::ui
