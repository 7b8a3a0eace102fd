// The expander rows of a boxed list view. Their style (the card's corners
// and lines, the header's hover and focus ring) is in boxed_list_view.cpp,
// with the list's; libadwaita's own rules for an expander row ("row.expander":
// the arrow, the nested list) apply to them as they are.
#include "ui/boxed_list_expander.h"

#include <algorithm>

#include "ui/boxed_list_view.h"
#include "ui/outside_text.h"

// The row: a vertical box named "row", of class "expander" and in the state
// "checked" while expanded, as libadwaita's expander row is; the header,
// then, once the owner has added rows, a revealer with the nested list.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletBoxedListExpander, quillet_boxed_list_expander, QUILLET, BOXED_LIST_EXPANDER, GtkBox)
G_END_DECLS

struct _QuilletBoxedListExpander {
  GtkBox parent_instance;
  GtkWidget* header;
  GtkWidget* title;
  GtkWidget* subtitle;
  GtkWidget* arrow;  // the header's last child; the suffixes come before it
  GtkWidget* revealer;  // null until a row is added
  GtkWidget* rows;      // the nested list, in the revealer
  gboolean expanded;
  gboolean changing;  // set_expanded is telling of a change
};

G_DEFINE_FINAL_TYPE(QuilletBoxedListExpander, quillet_boxed_list_expander, GTK_TYPE_BOX)

namespace {

enum { kPropExpanded = 1, kPropCount };
GParamSpec* expander_props[kPropCount] = {};

void set_expanded(QuilletBoxedListExpander* self, bool expanded, bool animate) {
  if (static_cast<bool>(self->expanded) == expanded) return;
  self->expanded = expanded;
  if (expanded) gtk_widget_set_state_flags(GTK_WIDGET(self), GTK_STATE_FLAG_CHECKED, FALSE);
  else gtk_widget_unset_state_flags(GTK_WIDGET(self), GTK_STATE_FLAG_CHECKED);
  gtk_accessible_update_state(GTK_ACCESSIBLE(self->header), GTK_ACCESSIBLE_STATE_EXPANDED, expanded, -1);
  // The owner may add the rows inside now: they are revealed below.
  self->changing = TRUE;
  g_object_notify_by_pspec(G_OBJECT(self), expander_props[kPropExpanded]);
  self->changing = FALSE;
  if (!self->revealer) return;
  GtkRevealer* revealer = GTK_REVEALER(self->revealer);
  if (animate) {
    gtk_revealer_set_reveal_child(revealer, expanded);
    return;
  }
  const GtkRevealerTransitionType transition = gtk_revealer_get_transition_type(revealer);
  gtk_revealer_set_transition_type(revealer, GTK_REVEALER_TRANSITION_TYPE_NONE);
  gtk_revealer_set_reveal_child(revealer, expanded);
  gtk_revealer_set_transition_type(revealer, transition);
}

// The narrowest the title is laid out, in characters. The toolkit finds a
// wrapping label's minimum width by laying its text out at that width, and
// without one at width 0, one line per character, at a cost that grows with
// the square of the text's length; a list lays out most of its rows at
// once. At this width an ordinary name is one line, and the header is
// still far narrower than the window can be.
constexpr int kNarrowestTitleChars = 20;

// A label of the header, laid out as an action row's title or subtitle,
// and as theirs hidden while it is empty. The title wraps as an action
// row's does; the subtitle, a short note, stays on one line, which the
// toolkit lays out once rather than at three widths.
GtkWidget* header_label(const char* style, bool wrap) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_add_css_class(label, style);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (wrap) {
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_width_chars(GTK_LABEL(label), kNarrowestTitleChars);
  }
  gtk_widget_set_visible(label, FALSE);
  g_signal_connect(label, "notify::label", G_CALLBACK(+[](GtkWidget* shown, GParamSpec*, gpointer) {
    gtk_widget_set_visible(shown, *gtk_label_get_label(GTK_LABEL(shown)) != '\0');
  }), nullptr);
  return label;
}

// The space between the title and the subtitle, as in an action row (the
// border spacing the list's style gives the box of a row's titles).
constexpr int kTitleSpacing = 3;

// The title and the subtitle one below the other, as a vertical box lays
// them out, but measured for their width alone. A box asks its children how
// wide they must be for the height it has whenever it is laid out, and a
// wrapping label answers that by laying its text out at width after width
// until the text fits: a dozen layouts of a long name for each row the list
// lays out. The titles are as wide as the header leaves them whatever their
// height, so their width is what they need at any height.
void measure_titles(GtkWidget* titles, GtkOrientation orientation, int for_size, int* minimum, int* natural, int*,
                    int*) {
  *minimum = *natural = 0;
  int shown = 0;
  for (GtkWidget* child = gtk_widget_get_first_child(titles); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child)) continue;
    int child_minimum = 0, child_natural = 0;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
      gtk_widget_measure(child, orientation, -1, &child_minimum, &child_natural, nullptr, nullptr);
      *minimum = std::max(*minimum, child_minimum);
      *natural = std::max(*natural, child_natural);
      continue;
    }
    gtk_widget_measure(child, orientation, for_size, &child_minimum, &child_natural, nullptr, nullptr);
    const int spacing = shown++ > 0 ? kTitleSpacing : 0;
    *minimum += child_minimum + spacing;
    *natural += child_natural + spacing;
  }
}

// Each label as tall as it would like to be when there is room for that,
// else as short as it can be, from the top.
void allocate_titles(GtkWidget* titles, int width, int height, int) {
  int minimum = 0, natural = 0;
  measure_titles(titles, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
  const bool roomy = natural <= height;
  int y = 0;
  for (GtkWidget* child = gtk_widget_get_first_child(titles); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child)) continue;
    int child_minimum = 0, child_natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &child_minimum, &child_natural, nullptr, nullptr);
    const GtkAllocation place{0, y, width, roomy ? child_natural : child_minimum};
    gtk_widget_size_allocate(child, &place, -1);
    y += place.height + kTitleSpacing;
  }
}

GtkWidget* titles_new() {
  GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_layout_manager(
      titles, gtk_custom_layout_new(+[](GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }, measure_titles,
                                    allocate_titles));
  gtk_widget_add_css_class(titles, "title");
  return titles;
}

// A click on the header, as on a list box's row: pressed, the header looks
// so (":active"); released over it, the header takes the click, and the
// focus, and the row opens or closes. A button in the header takes the
// click for itself when it is released, before the header hears of it.
void on_header_pressed(GtkGestureClick* click, int, double, double, QuilletBoxedListExpander*) {
  gtk_widget_set_state_flags(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click)), GTK_STATE_FLAG_ACTIVE,
                             FALSE);
}

void on_header_released(GtkGestureClick* click, int, double x, double y, QuilletBoxedListExpander* self) {
  GtkWidget* header = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click));
  gtk_widget_unset_state_flags(header, GTK_STATE_FLAG_ACTIVE);
  if (!gtk_widget_contains(header, x, y)) return;
  gtk_gesture_set_state(GTK_GESTURE(click), GTK_EVENT_SEQUENCE_CLAIMED);
  gtk_widget_grab_focus(header);
  set_expanded(self, !self->expanded, true);
}

// The click ended otherwise: the pointer moved away, or a button in the
// header took it.
void on_header_stopped(GtkGestureClick* click, gpointer) {
  gtk_widget_unset_state_flags(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click)), GTK_STATE_FLAG_ACTIVE);
}

void on_header_cancelled(GtkGesture* click, GdkEventSequence*, gpointer) {
  gtk_widget_unset_state_flags(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click)), GTK_STATE_FLAG_ACTIVE);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id != kPropExpanded) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_value_set_boolean(value, QUILLET_BOXED_LIST_EXPANDER(object)->expanded);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id != kPropExpanded) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  set_expanded(QUILLET_BOXED_LIST_EXPANDER(object), g_value_get_boolean(value), true);
}

}  // namespace

static void quillet_boxed_list_expander_class_init(QuilletBoxedListExpanderClass* row_class) {
  GObjectClass* object_class = G_OBJECT_CLASS(row_class);
  object_class->get_property = get_property;
  object_class->set_property = set_property;
  expander_props[kPropExpanded] =
      g_param_spec_boolean("expanded", nullptr, nullptr, FALSE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties(object_class, kPropCount, expander_props);
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(row_class), "row");
}

static void quillet_boxed_list_expander_init(QuilletBoxedListExpander* self) {
  GtkWidget* row = GTK_WIDGET(self);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  gtk_widget_add_css_class(row, "expander");

  self->header = quillet::ui::boxed_list_view_row_new();
  GtkWidget* titles = titles_new();
  gtk_widget_set_valign(titles, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(titles, TRUE);
  self->title = header_label("title", true);
  // A title cut short can be selected and copied (ui/outside_text.h), and
  // a selectable label would take the clicks on it for itself: the pointer
  // passes through it to the header, which opens the row; the keyboard
  // still reaches it, selects and copies.
  gtk_widget_set_can_target(self->title, FALSE);
  self->subtitle = header_label("subtitle", false);
  gtk_box_append(GTK_BOX(titles), self->title);
  gtk_box_append(GTK_BOX(titles), self->subtitle);
  // The suffixes and the arrow go in the header itself, whose spacing is the
  // one an action row's box of suffixes has: one widget less in each row.
  self->arrow = gtk_image_new_from_icon_name("adw-expander-arrow-symbolic");
  gtk_widget_add_css_class(self->arrow, "expander-row-arrow");
  gtk_box_append(GTK_BOX(self->header), titles);
  gtk_box_append(GTK_BOX(self->header), self->arrow);
  gtk_box_append(GTK_BOX(self), self->header);

  // Read as an expander row's header is: its title names it, its subtitle
  // describes it, and it is expanded or not.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(self->header), GTK_ACCESSIBLE_RELATION_LABELLED_BY, self->title,
                                 nullptr, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, self->subtitle, nullptr, -1);
  gtk_accessible_update_state(GTK_ACCESSIBLE(self->header), GTK_ACCESSIBLE_STATE_EXPANDED, FALSE, -1);

  // Enter and Space on the header (ui/boxed_list_keys.h).
  g_signal_connect_swapped(self->header, "activate", G_CALLBACK(+[](QuilletBoxedListExpander* expander, GtkWidget*) {
    set_expanded(expander, !expander->expanded, true);
  }), self);
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "pressed", G_CALLBACK(on_header_pressed), self);
  g_signal_connect(click, "released", G_CALLBACK(on_header_released), self);
  g_signal_connect(click, "stopped", G_CALLBACK(on_header_stopped), nullptr);
  g_signal_connect(click, "cancel", G_CALLBACK(on_header_cancelled), nullptr);
  gtk_widget_add_controller(self->header, GTK_EVENT_CONTROLLER(click));
}

namespace quillet::ui {
namespace {

QuilletBoxedListExpander* expander_of(GtkWidget* row) { return QUILLET_BOXED_LIST_EXPANDER(row); }

}  // namespace

GtkWidget* boxed_list_expander_new() {
  return GTK_WIDGET(g_object_new(quillet_boxed_list_expander_get_type(), nullptr));
}

bool is_boxed_list_expander(GtkWidget* widget) { return QUILLET_IS_BOXED_LIST_EXPANDER(widget); }

GtkWidget* boxed_list_expander_header(GtkWidget* row) { return expander_of(row)->header; }
GtkWidget* boxed_list_expander_title(GtkWidget* row) { return expander_of(row)->title; }

static_assert(kExpanderTitleCharacters * 3 >= kBoxedListWidest);

void boxed_list_expander_set_title(GtkWidget* row, std::string_view text) {
  set_outside_text(expander_of(row)->title, text, kExpanderTitleCharacters);
}
GtkWidget* boxed_list_expander_subtitle(GtkWidget* row) { return expander_of(row)->subtitle; }

void boxed_list_expander_add_suffix(GtkWidget* row, GtkWidget* widget) {
  QuilletBoxedListExpander* self = expander_of(row);
  gtk_box_insert_child_after(GTK_BOX(self->header), widget, gtk_widget_get_prev_sibling(self->arrow));
}

void boxed_list_expander_add_row(GtkWidget* row, GtkWidget* inner) {
  QuilletBoxedListExpander* self = expander_of(row);
  if (!self->revealer) {
    self->rows = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(self->rows), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(self->rows, "nested");
    self->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(self->revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    // Rows added while the row opens are revealed as it opens.
    gtk_revealer_set_reveal_child(GTK_REVEALER(self->revealer), self->expanded && !self->changing);
    gtk_revealer_set_child(GTK_REVEALER(self->revealer), self->rows);
    gtk_box_append(GTK_BOX(self), self->revealer);
  }
  gtk_list_box_append(GTK_LIST_BOX(self->rows), inner);
}

bool boxed_list_expander_get_expanded(GtkWidget* row) { return expander_of(row)->expanded; }

void boxed_list_expander_set_expanded(GtkWidget* row, bool expanded, bool animate) {
  set_expanded(expander_of(row), expanded, animate);
}

}  // namespace quillet::ui
