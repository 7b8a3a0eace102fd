#include "ui/boxed_list_view.h"

#include <algorithm>

#include "ui/boxed_list_keys.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// The height a list below a head row grows to before it scrolls, about
// seven rows.
constexpr int kBoundedHeight = 420;

// The list inside the scrolled window that boxed_list_view_new made.
constexpr const char* kListKey = "quillet-boxed-list";

// libadwaita 1.2 styles only a GtkListBox ("list.boxed-list") as a card of
// rows; these are its rules for the list's rows, which hold the row widgets
// one level further down ("gridview > child > row"), expander rows among
// them (ui/boxed_list_expander.h: "row.expander", whose header is a
// "box.header" and whose nested list is in a revealer). The grid view's own
// look of a cell (padding, rounded corners) is taken away.
//
// A list that fills its page draws the card with its rows rather than
// with the list: a list fills its scrolled window (it cannot tell its
// height from its rows' before it has laid them out at a width), so the
// card ends with the last row. Its shadow is drawn in pieces that do not
// reach over the next row: a line at each side, one on top of the first row,
// the soft one under the last.
//
// A list below a head row is as tall as its rows: the card is libadwaita's
// own, around both, and the rows draw only the lines between them.
//
// A row that takes the focus itself, a box laid out as an action row's
// header, is laid out as one (libadwaita lays out only a header inside a
// "row"), and shows the focus ring of a list's row, across the whole row.
// An expander row's header is laid out as the header row of libadwaita's
// (a list's row, 2 pixels of padding, around an action row's header), and
// its focus ring comes and goes as a list row's does.
constexpr const char* kStyle = R"css(
gridview.boxed-list { background: none; color: inherit; }
gridview.boxed-list > child {
  padding: 0;
  border-radius: 0;
  background-color: @card_bg_color;
  color: @card_fg_color;
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07);
}
gridview.boxed-list > child:first-child {
  border-top-left-radius: 12px;
  border-top-right-radius: 12px;
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07), 0 -1px rgba(0, 0, 0, 0.04);
}
gridview.boxed-list > child:last-child {
  border-bottom-left-radius: 12px;
  border-bottom-right-radius: 12px;
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07), 0 1px 3px rgba(0, 0, 0, 0.1),
    0 2px 6px 1px rgba(0, 0, 0, 0.03);
}
gridview.boxed-list > child:first-child:last-child {
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07), 0 -1px rgba(0, 0, 0, 0.04),
    0 1px 3px rgba(0, 0, 0, 0.1), 0 2px 6px 1px rgba(0, 0, 0, 0.03);
}
gridview.boxed-list > child > row:not(.expander),
gridview.boxed-list > child > row.expander > box.header { border-bottom: 1px solid @card_shade_color; }
gridview.boxed-list > child:last-child > row:not(.expander),
gridview.boxed-list > child:last-child > row.expander:not(:checked) > box.header,
gridview.boxed-list > child:last-child > row.expander:checked list.nested > row:last-child { border-bottom-width: 0; }
gridview.boxed-list > child:first-child > row:not(.expander),
gridview.boxed-list > child:first-child > row.expander > box.header {
  border-top-left-radius: 12px;
  border-top-right-radius: 12px;
}
gridview.boxed-list > child:last-child > row:not(.expander),
gridview.boxed-list > child:last-child > row.expander:not(:checked) > box.header,
gridview.boxed-list > child:last-child > row.expander:checked list.nested,
gridview.boxed-list > child:last-child > row.expander:checked list.nested > row:last-child {
  border-bottom-left-radius: 12px;
  border-bottom-right-radius: 12px;
}
gridview.boxed-list > child > row.activatable:not(:selected):hover,
gridview.boxed-list > child > row.expander > box.header:hover {
  background-color: alpha(currentColor, 0.03);
}
gridview.boxed-list > child > row.activatable:not(:selected):active,
gridview.boxed-list > child > row.expander > box.header:active {
  background-color: alpha(currentColor, 0.08);
}
.boxed-list-card > list, .boxed-list-card gridview { background: none; color: inherit; }
.boxed-list-card gridview > child { padding: 0; border-radius: 0; }
.boxed-list-card > scrolledwindow { border-top: 1px solid @card_shade_color; }
.boxed-list-card gridview > child:not(:last-child) { border-bottom: 1px solid @card_shade_color; }
gridview > child > box.header {
  padding-left: 12px;
  padding-right: 12px;
  border-spacing: 6px;
  min-height: 50px;
}
gridview > child > box.header > box.title { margin-top: 6px; margin-bottom: 6px; border-spacing: 3px; padding: 0; }
gridview > child > box.header > .suffixes { border-spacing: 6px; }
gridview > child > box.header label.subtitle { font-size: smaller; opacity: 0.55; }
gridview > child > box.header:focus:focus-visible { outline: 2px solid alpha(@accent_color, 0.5); outline-offset: 0; }
gridview > child > row.expander > box.header {
  margin-left: 0;
  margin-right: 0;
  padding: 2px 14px;
  outline: 0 solid transparent;
  outline-offset: 4px;
  transition: outline-color 200ms cubic-bezier(0.25, 0.46, 0.45, 0.94), outline-width 200ms cubic-bezier(0.25, 0.46, 0.45, 0.94),
    outline-offset 200ms cubic-bezier(0.25, 0.46, 0.45, 0.94);
}
gridview > child > row.expander > box.header:focus:focus-visible {
  outline-color: alpha(@accent_color, 0.5);
  outline-width: 2px;
  outline-offset: -2px;
}
)css";

void install_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The parts of a card one below the other, each as tall as it would like to
// be: a box would give the list's scrolled window no more than its minimum
// height in a page that scrolls, and that is one row.
void measure_parts(GtkWidget* card, GtkOrientation orientation, int for_size, int* minimum, int* natural, int*,
                   int*) {
  *minimum = *natural = 0;
  for (GtkWidget* part = gtk_widget_get_first_child(card); part; part = gtk_widget_get_next_sibling(part)) {
    if (!gtk_widget_should_layout(part)) continue;
    int part_minimum = 0, part_natural = 0;
    gtk_widget_measure(part, orientation, for_size, &part_minimum, &part_natural, nullptr, nullptr);
    if (orientation == GTK_ORIENTATION_VERTICAL) {
      *minimum += part_natural;
      *natural += part_natural;
    } else {
      *minimum = std::max(*minimum, part_minimum);
      *natural = std::max(*natural, part_natural);
    }
  }
}

void allocate_parts(GtkWidget* card, int width, int, int) {
  int y = 0;
  for (GtkWidget* part = gtk_widget_get_first_child(card); part; part = gtk_widget_get_next_sibling(part)) {
    if (!gtk_widget_should_layout(part)) continue;
    int height = 0;
    gtk_widget_measure(part, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
    const GtkAllocation place{0, y, width, height};
    gtk_widget_size_allocate(part, &place, -1);
    y += height;
  }
}

// The list over `model`, with its keys; `head` is the row above it, if
// any. It is a grid view of one column, read as a list: GTK 4.8's list view
// keeps about 200 rows made around the ones in view, however few are shown,
// and its grid view about 30 rows' worth (the list views of GTK 4.12 on make
// only the rows in view).
GtkWidget* make_list(GListModel* model, GtkListItemFactory* factory, const char* label, GtkWidget* head) {
  install_style();
  GtkWidget* list = GTK_WIDGET(g_object_new(GTK_TYPE_GRID_VIEW, "accessible-role", GTK_ACCESSIBLE_ROLE_LIST,
                                            "factory", factory, "max-columns", 1u, nullptr));
  gtk_accessible_update_property(GTK_ACCESSIBLE(list), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  // Before anything else hears of a change of the model (hiding the list
  // would drop the focus before it is noted).
  handle_list_keys(list, model, head);
  return list;
}

// Shows `part` only while `model` has items.
void hide_when_empty(GListModel* model, GtkWidget* part) {
  gtk_widget_set_visible(part, g_list_model_get_n_items(model) > 0);
  g_signal_connect_object(model, "items-changed",
                          G_CALLBACK(+[](GListModel* items, guint, guint, guint, gpointer shown) {
                            gtk_widget_set_visible(GTK_WIDGET(shown), g_list_model_get_n_items(items) > 0);
                          }),
                          part, GConnectFlags{});
}

// The list makes its rows as soon as it has a model and a place in a
// window, shown or not: it gets the model when `outer` is first shown.
void set_model_when_shown(GtkWidget* outer, GtkWidget* list, GListModel* model) {
  on<void(GtkWidget*)>(outer, "map", [model = Ref(model), list](GtkWidget*) {
    if (gtk_grid_view_get_model(GTK_GRID_VIEW(list))) return;
    GtkNoSelection* selection = gtk_no_selection_new(G_LIST_MODEL(g_object_ref(model.get())));
    gtk_grid_view_set_model(GTK_GRID_VIEW(list), GTK_SELECTION_MODEL(selection));
    g_object_unref(selection);
  });
}

GtkWidget* scrolled_around(GtkWidget* child) {
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), child);
  return scrolled;
}

}  // namespace

GtkWidget* boxed_list_view_new(GListModel* model, GtkListItemFactory* factory, const char* label) {
  GtkWidget* list = make_list(model, factory, label, nullptr);
  gtk_widget_add_css_class(list, "boxed-list");
  // The margins leave room for the card's shadow, and with the page's header
  // above come to a preferences page's spacing.
  set_margins(list, 6, 12, 24, 12);
  hide_when_empty(model, list);

  // A preferences page's clamp.
  GtkWidget* clamp = adw_clamp_scrollable_new();
  adw_clamp_scrollable_set_maximum_size(ADW_CLAMP_SCROLLABLE(clamp), kBoxedListWidest);
  adw_clamp_scrollable_set_tightening_threshold(ADW_CLAMP_SCROLLABLE(clamp), 400);
  adw_clamp_scrollable_set_child(ADW_CLAMP_SCROLLABLE(clamp), list);

  GtkWidget* scrolled = scrolled_around(list_frame_new(list, clamp, ListHeight::Ignored));
  gtk_widget_set_vexpand(scrolled, TRUE);
  set_model_when_shown(scrolled, list, model);
  g_object_set_data(G_OBJECT(scrolled), kListKey, list);
  return scrolled;
}

void boxed_list_view_focus_when_empty(GtkWidget* view, GtkWidget* widget) {
  set_list_head(GTK_WIDGET(g_object_get_data(G_OBJECT(view), kListKey)), widget);
}

GtkWidget* boxed_list_view_new_below(GtkWidget* head, GListModel* model, GtkListItemFactory* factory,
                                     const char* label) {
  GtkWidget* list = make_list(model, factory, label, head);
  GtkWidget* card = make_vbox(0);
  gtk_widget_set_layout_manager(
      card, gtk_custom_layout_new(+[](GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }, measure_parts,
                                  allocate_parts));
  add_css_classes(card, {"card", "boxed-list-card"});
  gtk_widget_set_overflow(card, GTK_OVERFLOW_HIDDEN);

  GtkWidget* heads = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(heads), GTK_SELECTION_NONE);
  gtk_list_box_append(GTK_LIST_BOX(heads), head);
  gtk_box_append(GTK_BOX(card), heads);

  GtkWidget* scrolled = scrolled_around(list_frame_new(list, list, ListHeight::Followed));
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), kBoundedHeight);
  hide_when_empty(model, scrolled);
  gtk_box_append(GTK_BOX(card), scrolled);
  set_model_when_shown(card, list, model);
  return card;
}

void boxed_list_view_set_row(GtkListItem* item, GtkWidget* row) {
  gtk_list_item_set_selectable(item, FALSE);
  gtk_list_item_set_activatable(item, FALSE);
  handle_row_keys(item, row);
  gtk_list_item_set_child(item, row);
}

}  // namespace quillet::ui
