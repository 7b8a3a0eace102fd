#pragma once
// A list of any length that looks like a preferences group's boxed list: a
// list over a list model (a GtkGridView of one column, read as a list),
// styled as libadwaita's card of rows, inside a scrolled window of its own
// (the list must be the scrollable for the toolkit to make rows only for the
// items around the ones in view). It comes in two shapes:
//
// - boxed_list_view_new: the list fills the height its parent leaves it and
//   scrolls on its own, clamped to the width of a preferences page. The card
//   is drawn by the rows, so that it ends with the last row.
// - boxed_list_view_new_below: for a preferences group, in a page that
//   scrolls: one card holding a head row (an entry row that adds items, say)
//   above the list, which grows with its rows to about seven and then
//   scrolls on its own.
//
// The factory makes and binds the rows, and places each with
// boxed_list_view_set_row. A row widget is bound to one item after another as
// the user scrolls, so what a row's handlers act on is the item bound at the
// time, never state captured when the row was made. A row takes the focus
// through its first control that takes it, or itself when it is made by
// boxed_list_view_row_new (or is the header of a boxed_list_expander_new
// row, ui/boxed_list_expander.h).
//
// The keyboard: Tab from before the list enters it at its first row, and
// Shift+Tab from after it at its last, as in a list box, wherever the list
// is scrolled; Tab moves through the rows' controls in view, and so do Left
// and Right within a row; Up and Down move to the row before or after (Page
// Up, Page Down, Home and End further),
// scrolling it into view, from any control that does not take those keys
// itself (text, a spin button's value, an open popover); Enter and Space act
// on the focused control, as anywhere else in a window. When the item whose
// row holds the focus leaves the model, the focus goes to the row that takes
// its place (the last row when it was the last; the head row, or the widget
// named with boxed_list_view_focus_when_empty, when the list is left empty),
// so the keyboard goes on from there.
//
// Rows are made only once the list is first shown: a page that is never
// opened costs no rows. With no items the list is hidden (the card below a
// head row is the head alone). Main thread only.

#include "ui/gtk.h"

namespace quillet::ui {

// The widest a boxed list is, in pixels, as on a preferences page.
inline constexpr int kBoxedListWidest = 600;

// The list in its scrolled window; it expands vertically. `label` is the
// list's name for screen readers. The widget holds its own references to
// `model` and `factory`.
GtkWidget* boxed_list_view_new(GListModel* model, GtkListItemFactory* factory, const char* label);

// Names the widget that takes the focus when the list of `view` (made by
// boxed_list_view_new) is left empty while it had the focus: the row that
// adds items above it, say. The view does not hold `widget`.
void boxed_list_view_focus_when_empty(GtkWidget* view, GtkWidget* widget);

// The card holding `head` (a preferences row) above the list, as tall as its
// rows up to a bound. The card holds `head` and its own references to
// `model` and `factory`.
GtkWidget* boxed_list_view_new_below(GtkWidget* head, GListModel* model, GtkListItemFactory* factory,
                                     const char* label);

// Places `row` in `item` (for a factory's "setup"): a row of the card, whose
// controls are what the user focuses and activates, not the item itself.
void boxed_list_view_set_row(GtkListItem* item, GtkWidget* row);

// A horizontal box laid out and styled as an action row's header (the class
// "header": put a box of class "title" and one of class "suffixes" in it),
// for a row that a screen reader reads as one thing, by the name the caller
// gives it. It takes the focus itself before its controls, as a list box's
// row does, and shows the focus ring of one: the keys walk such rows by
// their names rather than through their controls. Enter and Space on the
// row itself emit its "activate" signal when a handler is connected to it
// (and are left to the window otherwise).
GtkWidget* boxed_list_view_row_new();

}  // namespace quillet::ui
