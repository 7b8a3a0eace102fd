#include "ui/map_list.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "ui/boxed_list_view.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// How many characters of a value a row shows at most: more than a row of
// the page's width holds, and few enough to lay out quickly.
constexpr size_t kExcerptLength = 160;

constexpr const char* kStateKey = "quillet-map-list";

// How long one turn of the main loop spends bringing the model up to the
// map, at least one step of kNamesPerStep names: the list view makes a row
// for each name that comes into view, and it makes them all at once.
constexpr auto kSyncTurn = std::chrono::milliseconds(8);
constexpr size_t kNamesPerStep = 32;

// What the list and its rows' handlers share. The widgets are borrowed:
// the state belongs to the list and to handlers inside it.
struct State {
  MapListSource source;
  AdwToastOverlay* toasts;
  GtkWidget* list = nullptr;
  Ref<GtkStringList> names;
  std::set<GtkListItem*> bound;  // the items that show a row now
  bool filled = false;           // the model is being or has been filled
  guint sync = 0;                // the idle source that goes on bringing the model up, if any
};

// At most kExcerptLength characters of `text`, "…" standing for the rest.
std::string excerpt(std::string_view text) {
  size_t end = 0;
  for (size_t count = 0; end < text.size() && count < kExcerptLength; ++count) next_code_point(text, end);
  if (end >= text.size()) return std::string(text);
  return fmt::format("{}…", text.substr(0, end));
}

// A label of a row: one line, cut with an ellipsis where the row ends. It
// must not wrap at all (as an action row's labels do): the toolkit measures
// a long word that may wrap at a cost that grows with the square of its
// length, and a name is shown whole.
GtkWidget* row_label(const char* style) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_add_css_class(label, style);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  return label;
}

// A flat icon button for a row, vertically centred, with a tooltip. The
// tooltip is set while the button is hidden: on a shown widget, setting it
// asks the display where the pointer is, which costs a round trip to the
// server for each of the rows the list makes at once.
GtkWidget* row_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_visible(button, FALSE);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_visible(button, TRUE);
  return button;
}

// The parts of a row that bind() fills in, kept on the row.
struct RowParts {
  GtkWidget* title;
  GtkWidget* subtitle;
  GtkWidget* copy;
  GtkWidget* remove;
  std::string name;  // the name shown, "" while the row shows none
};

constexpr const char* kRowKey = "quillet-map-row";

RowParts& parts_of(GtkWidget* row) { return *static_cast<RowParts*>(g_object_get_data(G_OBJECT(row), kRowKey)); }

void refresh(State& state);
State& state_of(GtkWidget* list);

// A row of the list view, laid out and styled as an action row is (the list
// view's own row is a "row" too). An action row cannot stand here: it is a
// list box's row, which takes the focus only inside a list box. The name and
// value come with bind().
GtkWidget* make_row(const std::shared_ptr<State>& state) {
  GtkWidget* row = boxed_list_view_row_new();
  GtkWidget* titles = make_vbox(0);
  gtk_widget_add_css_class(titles, "title");
  gtk_widget_set_valign(titles, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(titles, TRUE);
  auto* parts = new RowParts{row_label("title"), row_label("subtitle"), row_button("edit-copy-symbolic", "Copy Value"),
                             row_button("user-trash-symbolic", "Remove"), {}};
  g_object_set_data_full(G_OBJECT(row), kRowKey, parts, +[](gpointer data) { delete static_cast<RowParts*>(data); });
  gtk_label_set_selectable(GTK_LABEL(parts->subtitle), TRUE);
  gtk_box_append(GTK_BOX(titles), parts->title);
  gtk_box_append(GTK_BOX(titles), parts->subtitle);
  GtkWidget* suffixes = make_hbox(0);
  gtk_widget_add_css_class(suffixes, "suffixes");
  gtk_box_append(GTK_BOX(suffixes), parts->copy);
  gtk_box_append(GTK_BOX(suffixes), parts->remove);
  gtk_box_append(GTK_BOX(row), titles);
  gtk_box_append(GTK_BOX(row), suffixes);
  // Read as an action row is: its title names it, its value describes it.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_RELATION_LABELLED_BY, parts->title, nullptr,
                                 GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, parts->subtitle, nullptr, -1);

  on_clicked(parts->copy, [state, row] {
    const std::optional<std::string> shown = state->source.shown(parts_of(row).name);
    if (!shown) return;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(row), shown->c_str());
    show_toast(state->toasts, "Copied to clipboard");
  });
  on_clicked(parts->remove, [state, row] {
    state->source.remove(parts_of(row).name);
    refresh(*state);
  });
  return row;
}

// Sets a label's text unless it shows that already (a selectable label lays
// its text out anew whenever it is set).
void set_label(GtkWidget* label, const std::string& text) {
  if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// Shows an item's name and the value the map holds for it now. A row that
// shows its name already keeps its value when the map no longer holds the
// name: the model is about to lose it.
void show_item(State& state, GtkListItem* item) {
  auto* name_object = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
  GtkWidget* row = gtk_list_item_get_child(item);
  if (!name_object || !row) return;
  RowParts& parts = parts_of(row);
  const std::string name = gtk_string_object_get_string(name_object);
  const std::optional<std::string> shown = state.source.shown(name);
  const bool same_name = parts.name == name;
  if (same_name && !shown) return;
  const std::string cut = excerpt(shown.value_or(""));
  set_label(parts.subtitle, cut);
  gtk_widget_set_visible(parts.subtitle, !cut.empty());
  if (same_name) return;
  parts.name = name;
  set_label(parts.title, name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts.copy), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 fmt::format("Copy the value of {}", name).c_str(), -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts.remove), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 fmt::format("Remove {}", name).c_str(), -1);
}

GtkListItemFactory* make_factory(const std::shared_ptr<State>& state) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  on<void(GtkListItemFactory*, GtkListItem*)>(factory, "setup", [state](GtkListItemFactory*, GtkListItem* item) {
    boxed_list_view_set_row(item, make_row(state));
  });
  on<void(GtkListItemFactory*, GtkListItem*)>(factory, "bind", [state](GtkListItemFactory*, GtkListItem* item) {
    state->bound.insert(item);
    show_item(*state, item);
  });
  on<void(GtkListItemFactory*, GtkListItem*)>(factory, "unbind", [state](GtkListItemFactory*, GtkListItem* item) {
    state->bound.erase(item);
  });
  return factory;
}

// Brings the model towards the map's names for about kSyncTurn; answers
// whether it differs still. Only the run in which the two differ (between
// the names both begin and end with) is replaced, so the list view remakes
// only rows of that run, and it is replaced a few names at a time.
bool sync_turn(State& state) {
  const auto until = std::chrono::steady_clock::now() + kSyncTurn;
  const std::vector<std::string_view> names = state.source.names();
  const size_t old_size = g_list_model_get_n_items(G_LIST_MODEL(state.names.get()));
  auto same = [&](size_t position, std::string_view name) {
    return name == gtk_string_list_get_string(state.names, static_cast<guint>(position));
  };
  size_t prefix = 0;
  while (prefix < old_size && prefix < names.size() && same(prefix, names[prefix])) ++prefix;
  size_t suffix = 0;
  while (prefix + suffix < old_size && prefix + suffix < names.size() &&
         same(old_size - 1 - suffix, names[names.size() - 1 - suffix]))
    ++suffix;
  size_t removed = old_size - prefix - suffix, added = names.size() - prefix - suffix;
  size_t position = prefix;
  std::vector<const char*> step;
  while (removed > 0 || added > 0) {
    const size_t out = std::min(removed, kNamesPerStep), in = std::min(added, kNamesPerStep);
    // The views end where their keys end, so each is a C string.
    step.clear();
    for (size_t i = position; i < position + in; ++i) step.push_back(names[i].data());
    step.push_back(nullptr);
    gtk_string_list_splice(state.names, static_cast<guint>(position), static_cast<guint>(out), step.data());
    position += in;
    removed -= out;
    added -= in;
    if (std::chrono::steady_clock::now() >= until) break;
  }
  return removed > 0 || added > 0;
}

// Shows the map as it is now: the rows in view show their values again at
// once, and the model takes the map's names, a turn's worth now and the rest
// in the next turns of the main loop (a large change reaches the view in
// steps, and the window keeps answering meanwhile).
void refresh(State& state) {
  if (!state.filled) return;
  // Copied: showing an item does not change the set, but be safe with it.
  for (GtkListItem* item : std::vector<GtkListItem*>(state.bound.begin(), state.bound.end())) show_item(state, item);
  if (!sync_turn(state) || state.sync) return;
  state.sync = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        const Ref<GtkWidget> list = static_cast<WeakRef<GtkWidget>*>(data)->lock();
        if (!list) return G_SOURCE_REMOVE;
        State& state = state_of(list);
        if (sync_turn(state)) return G_SOURCE_CONTINUE;
        state.sync = 0;
        return G_SOURCE_REMOVE;
      },
      new WeakRef<GtkWidget>(state.list), +[](gpointer data) { delete static_cast<WeakRef<GtkWidget>*>(data); });
}

State& state_of(GtkWidget* list) {
  return **static_cast<std::shared_ptr<State>*>(g_object_get_data(G_OBJECT(list), kStateKey));
}

}  // namespace

GtkWidget* map_list_new(GtkWidget* add, MapListSource source, AdwToastOverlay* toasts, const char* label) {
  auto state = std::make_shared<State>();
  state->source = std::move(source);
  state->toasts = toasts;
  state->names = Ref(gtk_string_list_new(nullptr));
  g_object_unref(state->names.get());  // the Ref holds the only reference

  GtkListItemFactory* factory = make_factory(state);
  GtkWidget* list = boxed_list_view_new_below(add, G_LIST_MODEL(state->names.get()), factory, label);
  g_object_unref(factory);
  state->list = list;
  g_object_set_data_full(G_OBJECT(list), kStateKey, new std::shared_ptr<State>(state), +[](gpointer data) {
    auto* state = static_cast<std::shared_ptr<State>*>(data);
    if ((*state)->sync) g_source_remove((*state)->sync);
    delete state;
  });
  // The model is filled when the list is first shown.
  on<void(GtkWidget*)>(list, "map", [weak = std::weak_ptr<State>(state)](GtkWidget*) {
    const std::shared_ptr<State> state = weak.lock();
    if (!state || state->filled) return;
    state->filled = true;
    refresh(*state);
  });
  return list;
}

void map_list_refresh(GtkWidget* list) { refresh(state_of(list)); }

}  // namespace quillet::ui
