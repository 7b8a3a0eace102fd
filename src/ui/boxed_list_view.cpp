#include "ui/boxed_list_view.h"

#include <algorithm>
#include <optional>

#include "ui/widgets.h"

namespace quillet::ui {
namespace {

constexpr const char* kListKey = "quillet-boxed-list-view";
constexpr const char* kItemKey = "quillet-boxed-list-item";
constexpr const char* kNavigationKey = "quillet-boxed-list-navigation";

// libadwaita 1.2 styles only a GtkListBox ("list.boxed-list") as a card of
// rows; these are its rules for a list view's rows, which hold the row
// widgets one level further down ("listview > row > row"), expander rows
// among them. The card is drawn by the rows rather than by the list: a list
// view fills its scrolled window (it cannot tell its height from its rows'
// before it has laid them out at a width), so the card ends with the last
// row. Its shadow is drawn in pieces that do not reach over the next row:
// a line at each side, one on top of the first row, the soft one under the
// last.
constexpr const char* kStyle = R"css(
listview.boxed-list { background: none; color: inherit; }
listview.boxed-list > row {
  padding: 0;
  background-color: @card_bg_color;
  color: @card_fg_color;
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07);
}
listview.boxed-list > row:first-child {
  border-top-left-radius: 12px;
  border-top-right-radius: 12px;
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07), 0 -1px rgba(0, 0, 0, 0.04);
}
listview.boxed-list > row:last-child {
  border-bottom-left-radius: 12px;
  border-bottom-right-radius: 12px;
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07), 0 1px 3px rgba(0, 0, 0, 0.1),
    0 2px 6px 1px rgba(0, 0, 0, 0.03);
}
listview.boxed-list > row:first-child:last-child {
  box-shadow: -1px 0 rgba(0, 0, 0, 0.07), 1px 0 rgba(0, 0, 0, 0.07), 0 -1px rgba(0, 0, 0, 0.04),
    0 1px 3px rgba(0, 0, 0, 0.1), 0 2px 6px 1px rgba(0, 0, 0, 0.03);
}
listview.boxed-list > row > row:not(.expander),
listview.boxed-list > row > row.expander row.header { border-bottom: 1px solid @card_shade_color; }
listview.boxed-list > row:last-child > row:not(.expander),
listview.boxed-list > row:last-child > row.expander:not(:checked) row.header,
listview.boxed-list > row:last-child > row.expander:checked list.nested > row:last-child { border-bottom-width: 0; }
listview.boxed-list > row:first-child > row:not(.expander),
listview.boxed-list > row:first-child > row.expander row.header {
  border-top-left-radius: 12px;
  border-top-right-radius: 12px;
}
listview.boxed-list > row:last-child > row:not(.expander),
listview.boxed-list > row:last-child > row.expander:not(:checked) row.header,
listview.boxed-list > row:last-child > row.expander:checked list.nested,
listview.boxed-list > row:last-child > row.expander:checked list.nested > row:last-child {
  border-bottom-left-radius: 12px;
  border-bottom-right-radius: 12px;
}
listview.boxed-list > row > row.activatable:not(:selected):hover,
listview.boxed-list > row > row.expander row.header.activatable:not(:selected):hover {
  background-color: alpha(currentColor, 0.03);
}
listview.boxed-list > row > row.activatable:not(:selected):active,
listview.boxed-list > row > row.expander row.header.activatable:not(:selected):active {
  background-color: alpha(currentColor, 0.08);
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

GtkListItem* item_of(GtkWidget* row) { return static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(row), kItemKey)); }

// The row that holds `widget`; null when none does.
GtkWidget* row_holding(GtkWidget* list, GtkWidget* widget) {
  for (GtkWidget* w = widget; w && w != list; w = gtk_widget_get_parent(w))
    if (item_of(w)) return w;
  return nullptr;
}

// The row of the item at `position`, once the list has made it.
GtkWidget* row_at(GtkWidget* list, guint position) {
  for (GtkWidget* holder = gtk_widget_get_first_child(list); holder; holder = gtk_widget_get_next_sibling(holder))
    for (GtkWidget* row = gtk_widget_get_first_child(holder); row; row = gtk_widget_get_next_sibling(row))
      if (item_of(row) && gtk_list_item_get_position(item_of(row)) == position) return row;
  return nullptr;
}

// Whether the focused widget takes the navigation keys itself.
bool takes_navigation_keys(GtkWidget* focus) {
  return GTK_IS_EDITABLE(focus) || gtk_widget_get_ancestor(focus, GTK_TYPE_EDITABLE) ||
         gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER);
}

// Where a navigation key goes from `current` among `count` items; `page` is
// how many rows the list shows at once. Nothing for another key.
std::optional<guint> navigation_target(guint keyval, guint current, guint count, guint page) {
  const guint last = count - 1;
  switch (keyval) {
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return current > 0 ? current - 1 : current;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return std::min(current + 1, last);
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return current > page ? current - page : 0;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return std::min(current + page, last);
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return 0u;
    case GDK_KEY_End: case GDK_KEY_KP_End: return last;
    default: return std::nullopt;
  }
}

// The row a navigation key moved to, focused once the list has laid it out
// (a row scrolled into view takes the focus only then).
struct Navigation {
  GtkWidget* list;  // owns this
  std::optional<guint> pending = std::nullopt;
  Ref<GdkFrameClock> clock{};  // while waiting for the next frame
  gulong painted = 0;

  ~Navigation() { stop_waiting(); }
  void stop_waiting() {
    if (painted) g_signal_handler_disconnect(clock, painted);
    painted = 0;
    clock = Ref<GdkFrameClock>();
  }
  void focus(guint target) {
    gtk_widget_activate_action(list, "list.scroll-to-item", "u", target);
    GtkWidget* row = row_at(list, target);
    if (row && gtk_widget_child_focus(row, GTK_DIR_TAB_FORWARD)) {
      pending.reset();
      stop_waiting();
      return;
    }
    pending = target;
    if (painted || !gtk_widget_get_frame_clock(list)) return;
    clock = Ref(gtk_widget_get_frame_clock(list));
    painted = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](Navigation* self) {
      self->stop_waiting();
      if (GtkWidget* row = self->pending ? row_at(self->list, *self->pending) : nullptr)
        gtk_widget_child_focus(row, GTK_DIR_TAB_FORWARD);
      self->pending.reset();
    }), this);
  }
};

// The list view's own keys move its cursor between items that take the
// focus themselves; here the focus is on a control inside a row, whose
// lists (an expander row's) would take the keys first.
gboolean on_navigation_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto* navigation = static_cast<Navigation*>(data);
  GtkWidget* list = navigation->list;
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK)) return FALSE;
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(list));
  GtkWidget* row = focus ? row_holding(list, focus) : nullptr;
  if (!row || takes_navigation_keys(focus)) return FALSE;
  // A key pressed before the last one's row has the focus goes on from there.
  const guint current = navigation->pending.value_or(gtk_list_item_get_position(item_of(row)));
  GtkSelectionModel* items = gtk_list_view_get_model(GTK_LIST_VIEW(list));
  const guint count = items ? g_list_model_get_n_items(G_LIST_MODEL(items)) : 0;
  if (current >= count) return FALSE;
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
  const int row_height = std::max(1, gtk_widget_get_height(row));
  const auto page = static_cast<guint>(std::max(1.0, gtk_adjustment_get_page_size(scroll) / row_height));
  const std::optional<guint> target = navigation_target(keyval, current, count, page);
  if (!target) return FALSE;
  // Up from the first row and Down from the last leave the list.
  if (*target == current) return keyval != GDK_KEY_Up && keyval != GDK_KEY_KP_Up && keyval != GDK_KEY_Down &&
                                 keyval != GDK_KEY_KP_Down;
  navigation->focus(*target);
  return TRUE;
}

// A list item takes Enter and Space for itself (to activate or select it)
// before they reach the window, which would activate the focused control.
gboolean on_activation_key(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType state, gpointer) {
  switch (keyval) {
    case GDK_KEY_Return: case GDK_KEY_ISO_Enter: case GDK_KEY_KP_Enter: case GDK_KEY_space: case GDK_KEY_KP_Space:
      break;
    default: return FALSE;
  }
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK)) return FALSE;
  GtkWidget* row = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys));
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(row));
  if (!focus || !gtk_widget_is_ancestor(focus, row) || !gtk_widget_is_sensitive(focus)) return FALSE;
  return gtk_widget_activate(focus);
}

}  // namespace

GtkWidget* boxed_list_view_new(GListModel* model, GtkListItemFactory* factory, const char* label) {
  install_style();
  GtkWidget* list = gtk_list_view_new(nullptr, GTK_LIST_ITEM_FACTORY(g_object_ref(factory)));
  gtk_widget_add_css_class(list, "boxed-list");
  gtk_accessible_update_property(GTK_ACCESSIBLE(list), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  // The margins leave room for the card's shadow, and with the page's header
  // above come to a preferences page's spacing.
  set_margins(list, 6, 12, 24, 12);
  gtk_widget_set_visible(list, g_list_model_get_n_items(model) > 0);
  g_signal_connect_object(model, "items-changed",
                          G_CALLBACK(+[](GListModel* items, guint, guint, guint, gpointer shown) {
                            gtk_widget_set_visible(GTK_WIDGET(shown), g_list_model_get_n_items(items) > 0);
                          }),
                          list, GConnectFlags{});

  // A preferences page's clamp.
  GtkWidget* clamp = adw_clamp_scrollable_new();
  adw_clamp_scrollable_set_maximum_size(ADW_CLAMP_SCROLLABLE(clamp), 600);
  adw_clamp_scrollable_set_tightening_threshold(ADW_CLAMP_SCROLLABLE(clamp), 400);
  adw_clamp_scrollable_set_child(ADW_CLAMP_SCROLLABLE(clamp), list);

  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);
  g_object_set_data(G_OBJECT(scrolled), kListKey, list);

  auto* navigation = new Navigation{list};
  g_object_set_data_full(G_OBJECT(list), kNavigationKey, navigation,
                         [](gpointer data) { delete static_cast<Navigation*>(data); });
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_navigation_key), navigation);
  gtk_widget_add_controller(list, keys);

  // The list view makes its rows as soon as it has a model and a place in a
  // window, shown or not: it gets the model when it is first shown.
  on<void(GtkWidget*)>(scrolled, "map", [model = Ref(model), list](GtkWidget*) {
    if (gtk_list_view_get_model(GTK_LIST_VIEW(list))) return;
    GtkNoSelection* selection = gtk_no_selection_new(G_LIST_MODEL(g_object_ref(model.get())));
    gtk_list_view_set_model(GTK_LIST_VIEW(list), GTK_SELECTION_MODEL(selection));
    g_object_unref(selection);
  });
  return scrolled;
}

GtkListView* boxed_list_view_list(GtkWidget* widget) {
  return GTK_LIST_VIEW(g_object_get_data(G_OBJECT(widget), kListKey));
}

void boxed_list_view_focus_row(GtkListView* list, guint position) {
  if (auto* navigation = static_cast<Navigation*>(g_object_get_data(G_OBJECT(list), kNavigationKey)))
    navigation->focus(position);
}

void boxed_list_view_set_row(GtkListItem* item, GtkWidget* row) {
  gtk_list_item_set_selectable(item, FALSE);
  gtk_list_item_set_activatable(item, FALSE);
  // The item holds the row; the row names the item for the keys above.
  g_object_set_data(G_OBJECT(row), kItemKey, item);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_activation_key), nullptr);
  gtk_widget_add_controller(row, keys);
  gtk_list_item_set_child(item, row);
}

}  // namespace quillet::ui
