// The keys and the focus of a boxed list view, and its rows that take the
// focus themselves (boxed_list_view_row_new, declared in ui/boxed_list_view.h).
#include "ui/boxed_list_keys.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ui/boxed_list_view.h"

// A row that takes the focus itself before its controls, as a list box's row
// does: Tab from outside reaches the row, the next Tab its first control,
// Shift+Tab from its first control the row again, and Shift+Tab from below
// its last control.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletListRow, quillet_list_row, QUILLET, LIST_ROW, GtkBox)
G_END_DECLS

struct _QuilletListRow {
  GtkBox parent_instance;
};

G_DEFINE_FINAL_TYPE(QuilletListRow, quillet_list_row, GTK_TYPE_BOX)

namespace {

// Moves the focus among the row's controls in `direction`, from the one
// that has it (or from the first or the last); false when it leaves them.
bool focus_controls(GtkWidget* row, GtkDirectionType direction) {
  const bool forward = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_RIGHT;
  auto next = [&](GtkWidget* w) { return forward ? gtk_widget_get_next_sibling(w) : gtk_widget_get_prev_sibling(w); };
  GtkWidget* current = gtk_widget_get_focus_child(row);
  if (current && gtk_widget_child_focus(current, direction)) return true;
  GtkWidget* child = current ? next(current) : forward ? gtk_widget_get_first_child(row) : gtk_widget_get_last_child(row);
  for (; child; child = next(child))
    if (gtk_widget_child_focus(child, direction)) return true;
  return false;
}

gboolean focus_list_row(GtkWidget* row, GtkDirectionType direction) {
  const bool forward = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_RIGHT;
  const bool backward = direction == GTK_DIR_TAB_BACKWARD || direction == GTK_DIR_LEFT;
  if (gtk_widget_is_focus(row)) return forward && focus_controls(row, direction);
  if (gtk_widget_get_focus_child(row)) {
    if (focus_controls(row, direction)) return TRUE;
    return backward && gtk_widget_grab_focus(row);
  }
  if (backward && focus_controls(row, direction)) return TRUE;
  return (forward || backward) && gtk_widget_grab_focus(row);
}

}  // namespace

// "activate": Enter or Space on the row itself (see on_activation_key).
static guint list_row_activate_signal = 0;

static void quillet_list_row_class_init(QuilletListRowClass* row_class) {
  GTK_WIDGET_CLASS(row_class)->focus = focus_list_row;
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(row_class), GTK_ACCESSIBLE_ROLE_GROUP);
  list_row_activate_signal = g_signal_new("activate", G_TYPE_FROM_CLASS(row_class),
                                          static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), 0, nullptr,
                                          nullptr, nullptr, G_TYPE_NONE, 0);
  gtk_widget_class_set_activate_signal(GTK_WIDGET_CLASS(row_class), list_row_activate_signal);
}

static void quillet_list_row_init(QuilletListRow* row) { gtk_widget_set_focusable(GTK_WIDGET(row), TRUE); }

// The scrollable holder of a list, the child of its scrolled window,
// through which the focus enters the list (see list_frame_new). It passes
// its adjustments and scroll policies on to what it holds.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletListFrame, quillet_list_frame, QUILLET, LIST_FRAME, GtkWidget)
G_END_DECLS

struct _QuilletListFrame {
  GtkWidget parent_instance;
  GtkWidget* list;        // below it
  gboolean tells_height;  // its scrolled window follows the list's height
};

static void quillet_list_frame_scrollable_init(GtkScrollableInterface* scrollable) {
  scrollable->get_border = +[](GtkScrollable* frame, GtkBorder* border) -> gboolean {
    GtkWidget* content = gtk_widget_get_first_child(GTK_WIDGET(frame));
    return content && gtk_scrollable_get_border(GTK_SCROLLABLE(content), border);
  };
}

G_DEFINE_FINAL_TYPE_WITH_CODE(QuilletListFrame, quillet_list_frame, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, quillet_list_frame_scrollable_init))

namespace quillet::ui {
namespace {

gboolean enter_list(GtkWidget* list, GtkDirectionType direction);

// A scrolled window asks how tall its child is, at no width in particular,
// whenever it is measured, and a list view then measures each row it has
// made at its narrowest, where a wrapping row costs the most to lay out.
// Unless the scrolled window follows the list's height, it makes nothing of
// the answer: the list is not asked, and is measured only at the width it
// is laid out at.
void measure_list_frame(GtkWidget* frame, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                        int* minimum_baseline, int* natural_baseline) {
  GtkWidget* content = gtk_widget_get_first_child(frame);
  if (!content) return;
  if (orientation == GTK_ORIENTATION_VERTICAL && !QUILLET_LIST_FRAME(frame)->tells_height) return;
  gtk_widget_measure(content, orientation, for_size, minimum, natural, minimum_baseline, natural_baseline);
}

void allocate_list_frame(GtkWidget* frame, int width, int height, int baseline) {
  if (GtkWidget* content = gtk_widget_get_first_child(frame))
    gtk_widget_allocate(content, width, height, baseline, nullptr);
}

}  // namespace
}  // namespace quillet::ui

static gboolean focus_list_frame(GtkWidget* frame, GtkDirectionType direction) {
  // Within the list the list's own focus goes on; from outside it, the
  // list's rows are entered here, and never the scrolled window itself.
  if (gtk_widget_get_focus_child(frame))
    return GTK_WIDGET_CLASS(quillet_list_frame_parent_class)->focus(frame, direction);
  return quillet::ui::enter_list(QUILLET_LIST_FRAME(frame)->list, direction);
}

static void quillet_list_frame_dispose(GObject* frame) {
  if (GtkWidget* content = gtk_widget_get_first_child(GTK_WIDGET(frame))) gtk_widget_unparent(content);
  G_OBJECT_CLASS(quillet_list_frame_parent_class)->dispose(frame);
}

enum { kFrameHAdjustment = 1, kFrameVAdjustment, kFrameHScrollPolicy, kFrameVScrollPolicy };

// The scrollable's properties are those of what it holds.
static void quillet_list_frame_set_property(GObject* frame, guint, const GValue* value, GParamSpec* spec) {
  if (GtkWidget* content = gtk_widget_get_first_child(GTK_WIDGET(frame)))
    g_object_set_property(G_OBJECT(content), g_param_spec_get_name(spec), value);
}

static void quillet_list_frame_get_property(GObject* frame, guint, GValue* value, GParamSpec* spec) {
  if (GtkWidget* content = gtk_widget_get_first_child(GTK_WIDGET(frame)))
    g_object_get_property(G_OBJECT(content), g_param_spec_get_name(spec), value);
}

static void quillet_list_frame_class_init(QuilletListFrameClass* frame_class) {
  GObjectClass* object_class = G_OBJECT_CLASS(frame_class);
  object_class->dispose = quillet_list_frame_dispose;
  object_class->set_property = quillet_list_frame_set_property;
  object_class->get_property = quillet_list_frame_get_property;
  g_object_class_override_property(object_class, kFrameHAdjustment, "hadjustment");
  g_object_class_override_property(object_class, kFrameVAdjustment, "vadjustment");
  g_object_class_override_property(object_class, kFrameHScrollPolicy, "hscroll-policy");
  g_object_class_override_property(object_class, kFrameVScrollPolicy, "vscroll-policy");
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(frame_class);
  widget_class->focus = focus_list_frame;
  gtk_widget_class_set_css_name(widget_class, "listframe");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

static void quillet_list_frame_init(QuilletListFrame* frame) {
  gtk_widget_set_layout_manager(
      GTK_WIDGET(frame),
      gtk_custom_layout_new(+[](GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; },
                            quillet::ui::measure_list_frame, quillet::ui::allocate_list_frame));
}

namespace quillet::ui {
namespace {

constexpr const char* kItemKey = "quillet-boxed-list-item";
constexpr const char* kFocusKey = "quillet-boxed-list-focus";

GtkListItem* item_of(GtkWidget* row) { return static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(row), kItemKey)); }

// The row that holds `widget` (or is it); null when none does.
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

// The row that holds the window's focus; null when none does.
GtkWidget* focused_row(GtkWidget* list) {
  GtkRoot* root = gtk_widget_get_root(list);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  return focus ? row_holding(list, focus) : nullptr;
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

// Where the focus goes among a list's rows. A row scrolled into view takes
// it only once the list has made and laid it out.
struct Focus {
  Focus(GtkWidget* list, GtkWidget* head) : list(list) { set_head(head); }
  Focus(const Focus&) = delete;
  ~Focus() {
    stop_waiting();
    set_head(nullptr);
  }

  GtkWidget* list;  // owns this
  GtkWidget* head = nullptr;  // takes the focus when the list is left empty; null when gone
  std::optional<guint> pending = std::nullopt;    // the row that takes the focus at the next frame
  GtkDirectionType entering = GTK_DIR_TAB_FORWARD;  // the way the focus goes into that row
  std::optional<guint> follow = std::nullopt;     // while the model changes: where the focus goes after
  Ref<GdkFrameClock> clock{};  // while waiting for the next frame
  gulong painted = 0;

  void set_head(GtkWidget* widget) {
    if (head) g_object_remove_weak_pointer(G_OBJECT(head), reinterpret_cast<gpointer*>(&head));
    head = widget;
    if (head) g_object_add_weak_pointer(G_OBJECT(head), reinterpret_cast<gpointer*>(&head));
  }
  void stop_waiting() {
    if (painted) g_signal_handler_disconnect(clock, painted);
    painted = 0;
    clock = Ref<GdkFrameClock>();
  }
  void to_row(guint target, GtkDirectionType direction = GTK_DIR_TAB_FORWARD) {
    gtk_widget_activate_action(list, "list.scroll-to-item", "u", target);
    GtkWidget* row = row_at(list, target);
    if (row && gtk_widget_child_focus(row, direction)) {
      pending.reset();
      stop_waiting();
      return;
    }
    pending = target;
    entering = direction;
    if (painted || !gtk_widget_get_frame_clock(list)) return;
    clock = Ref(gtk_widget_get_frame_clock(list));
    painted = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](Focus* self) {
      self->stop_waiting();
      if (GtkWidget* row = self->pending ? row_at(self->list, *self->pending) : nullptr)
        gtk_widget_child_focus(row, self->entering);
      self->pending.reset();
    }), this);
  }
};

// The list's own keys move its cursor between items that take the focus
// themselves; here the focus is on a row or a control inside one, whose
// lists (an expander row's) would take the keys first.
gboolean on_navigation_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto* focus = static_cast<Focus*>(data);
  GtkWidget* list = focus->list;
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK)) return FALSE;
  GtkWidget* row = focused_row(list);
  if (!row || takes_navigation_keys(gtk_root_get_focus(gtk_widget_get_root(list)))) return FALSE;
  // Left and Right move among the row's controls, as in a list box (the
  // grid's own keys would move to the row before or after).
  const bool left = keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left;
  if (left || keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right) {
    gtk_widget_child_focus(row, left ? GTK_DIR_LEFT : GTK_DIR_RIGHT);
    return TRUE;
  }
  // A key pressed before the last one's row has the focus goes on from there.
  const guint current = focus->pending.value_or(gtk_list_item_get_position(item_of(row)));
  GtkSelectionModel* items = gtk_grid_view_get_model(GTK_GRID_VIEW(list));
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
  focus->to_row(*target);
  return TRUE;
}

Focus& focus_of(GtkWidget* list) { return *static_cast<Focus*>(g_object_get_data(G_OBJECT(list), kFocusKey)); }

// The focus comes into the list from outside: going forward (Tab, Down,
// Right) it enters the first row, going back the last, as in a list box,
// whichever rows the list has made. An empty list is passed by.
gboolean enter_list(GtkWidget* list, GtkDirectionType direction) {
  GtkSelectionModel* items = gtk_grid_view_get_model(GTK_GRID_VIEW(list));
  const guint count = items ? g_list_model_get_n_items(G_LIST_MODEL(items)) : 0;
  if (count == 0 || !gtk_widget_is_drawable(list)) return FALSE;
  const bool back = direction == GTK_DIR_TAB_BACKWARD || direction == GTK_DIR_UP || direction == GTK_DIR_LEFT;
  focus_of(list).to_row(back ? count - 1 : 0, back ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
  return TRUE;
}

// Before the list view hears of a change: when the focused row's item is
// among those removed, the focus goes to the first item put in their place,
// or the one after them.
void on_items_changing(GListModel*, guint position, guint removed, guint, GtkWidget* list) {
  GtkWidget* row = removed > 0 ? focused_row(list) : nullptr;
  if (!row) return;
  const guint at = gtk_list_item_get_position(item_of(row));
  if (at >= position && at - position < removed) focus_of(list).follow = position;
}

// Once the list view has its rows for the change (it has dropped the removed
// ones, and the toolkit the focus they held).
void on_items_changed(GListModel* model, guint, guint, guint, GtkWidget* list) {
  Focus& focus = focus_of(list);
  const std::optional<guint> target = std::exchange(focus.follow, std::nullopt);
  if (!target) return;
  const guint count = g_list_model_get_n_items(model);
  if (count > 0) focus.to_row(std::min(*target, count - 1));
  else if (focus.head) gtk_widget_grab_focus(focus.head);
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
  if (!focus || (focus != row && !gtk_widget_is_ancestor(focus, row)) || !gtk_widget_is_sensitive(focus)) return FALSE;
  // A row that takes the focus itself acts only when its owner has it do
  // something; otherwise the key goes on as before.
  if (QUILLET_IS_LIST_ROW(focus) && !g_signal_has_handler_pending(focus, list_row_activate_signal, 0, TRUE))
    return FALSE;
  return gtk_widget_activate(focus);
}

}  // namespace

void handle_list_keys(GtkWidget* list, GListModel* model, GtkWidget* head) {
  auto* focus = new Focus(list, head);
  g_object_set_data_full(G_OBJECT(list), kFocusKey, focus, [](gpointer data) { delete static_cast<Focus*>(data); });
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_navigation_key), focus);
  gtk_widget_add_controller(list, keys);
  // Both end with the list, which owns the state they use.
  g_signal_connect_object(model, "items-changed", G_CALLBACK(on_items_changing), list, GConnectFlags{});
  g_signal_connect_object(model, "items-changed", G_CALLBACK(on_items_changed), list, G_CONNECT_AFTER);
}

GtkWidget* list_frame_new(GtkWidget* list, GtkWidget* content, ListHeight height) {
  auto* frame = QUILLET_LIST_FRAME(g_object_new(quillet_list_frame_get_type(), nullptr));
  frame->list = list;
  frame->tells_height = height == ListHeight::Followed;
  gtk_widget_set_parent(content, GTK_WIDGET(frame));
  return GTK_WIDGET(frame);
}

void set_list_head(GtkWidget* list, GtkWidget* head) { focus_of(list).set_head(head); }

GtkWidget* boxed_list_view_row_new() {
  GtkWidget* row = GTK_WIDGET(g_object_new(quillet_list_row_get_type(), nullptr));
  gtk_widget_add_css_class(row, "header");
  return row;
}

void handle_row_keys(GtkListItem* item, GtkWidget* row) {
  // The item holds the row; the row names the item for the keys above.
  g_object_set_data(G_OBJECT(row), kItemKey, item);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_activation_key), nullptr);
  gtk_widget_add_controller(row, keys);
}

}  // namespace quillet::ui
