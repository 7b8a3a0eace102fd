#include "ui/map_list.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ui/boxed_list_view.h"
#include "ui/outside_text.h"
#include "ui/widgets.h"

// An item of the list's model: one of the map's names, whole. (A
// GtkStringObject holds a C string, which a nul in the name would end.)
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletMapName, quillet_map_name, QUILLET, MAP_NAME, GObject)
G_END_DECLS

struct _QuilletMapName {
  GObject parent_instance;
  std::string* name;
};

G_DEFINE_FINAL_TYPE(QuilletMapName, quillet_map_name, G_TYPE_OBJECT)

static void quillet_map_name_finalize(GObject* object) {
  delete QUILLET_MAP_NAME(object)->name;
  G_OBJECT_CLASS(quillet_map_name_parent_class)->finalize(object);
}

static void quillet_map_name_class_init(QuilletMapNameClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quillet_map_name_finalize;
}

static void quillet_map_name_init(QuilletMapName* self) { self->name = new std::string; }

// The list's model: the map's names as it last took them. An item is made
// only when the list view asks for it (a GtkStringList makes an object for
// every name at once, which takes long for a large map).
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletNameList, quillet_name_list, QUILLET, NAME_LIST, GObject)
G_END_DECLS

struct _QuilletNameList {
  GObject parent_instance;
  std::vector<std::string>* names;
};

static GType quillet_name_list_get_item_type(GListModel*) { return quillet_map_name_get_type(); }

static guint quillet_name_list_get_n_items(GListModel* model) {
  return static_cast<guint>(QUILLET_NAME_LIST(model)->names->size());
}

static gpointer quillet_name_list_get_item(GListModel* model, guint position) {
  const std::vector<std::string>& names = *QUILLET_NAME_LIST(model)->names;
  if (position >= names.size()) return nullptr;
  auto* item = QUILLET_MAP_NAME(g_object_new(quillet_map_name_get_type(), nullptr));
  *item->name = names[position];
  return item;
}

static void quillet_name_list_model_init(GListModelInterface* iface) {
  iface->get_item_type = quillet_name_list_get_item_type;
  iface->get_n_items = quillet_name_list_get_n_items;
  iface->get_item = quillet_name_list_get_item;
}

G_DEFINE_FINAL_TYPE_WITH_CODE(QuilletNameList, quillet_name_list, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, quillet_name_list_model_init))

static void quillet_name_list_finalize(GObject* object) {
  delete QUILLET_NAME_LIST(object)->names;
  G_OBJECT_CLASS(quillet_name_list_parent_class)->finalize(object);
}

static void quillet_name_list_class_init(QuilletNameListClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quillet_name_list_finalize;
}

static void quillet_name_list_init(QuilletNameList* self) { self->names = new std::vector<std::string>; }

namespace quillet::ui {
namespace {

constexpr const char* kStateKey = "quillet-map-list";

// What the list and its rows' handlers share. The widgets are borrowed:
// the state belongs to the list and to handlers inside it.
struct State {
  MapListSource source;
  AdwToastOverlay* toasts;
  GtkWidget* list = nullptr;
  Ref<QuilletNameList> names;
  std::set<GtkListItem*> bound;  // the items that show a row now
  bool filled = false;           // the model has been filled
};

// A label of a row: one line, cut with an ellipsis where the row ends. It
// must not wrap at all (as an action row's labels do): the toolkit measures
// a long word that may wrap at a cost that grows with the square of its
// length.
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
    copy_outside_text(row, *shown);
    show_toast(state->toasts, "Copied to clipboard");
  });
  on_clicked(parts->remove, [state, row] {
    state->source.remove(parts_of(row).name);
    refresh(*state);
  });
  return row;
}

// Shows an item's name and the value the map holds for it now. A row that
// shows its name already keeps its value when the map no longer holds the
// name: the model is about to lose it.
void show_item(State& state, GtkListItem* item) {
  gpointer name_item = gtk_list_item_get_item(item);
  GtkWidget* row = gtk_list_item_get_child(item);
  if (!name_item || !row) return;
  RowParts& parts = parts_of(row);
  const std::string& name = map_list_item_name(name_item);
  const std::optional<std::string> shown = state.source.shown(name);
  const bool same_name = parts.name == name;
  if (same_name && !shown) return;
  const std::string value = shown.value_or("");
  set_outside_text(parts.subtitle, value);
  gtk_widget_set_visible(parts.subtitle, !value.empty());
  if (same_name) return;
  parts.name = name;
  set_outside_text(parts.title, name);
  const std::string shown_name = shown_text(name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts.copy), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 fmt::format("Copy the value of {}", shown_name).c_str(), -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts.remove), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 fmt::format("Remove {}", shown_name).c_str(), -1);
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

// Brings the model up to the map's names in one change: only the run
// between the names both begin and end with is replaced, so the list remakes
// only rows of that run. The list makes rows only around the names in view,
// so even a first fill of a large map is one quick change.
void sync(State& state) {
  const std::vector<std::string_view> names = state.source.names();
  std::vector<std::string>& shown = *state.names.get()->names;
  size_t prefix = 0;
  while (prefix < shown.size() && prefix < names.size() && shown[prefix] == names[prefix]) ++prefix;
  size_t suffix = 0;
  while (prefix + suffix < shown.size() && prefix + suffix < names.size() &&
         shown[shown.size() - 1 - suffix] == names[names.size() - 1 - suffix])
    ++suffix;
  const size_t removed = shown.size() - prefix - suffix, added = names.size() - prefix - suffix;
  if (removed == 0 && added == 0) return;
  const auto from = static_cast<ptrdiff_t>(prefix);
  shown.erase(shown.begin() + from, shown.begin() + from + static_cast<ptrdiff_t>(removed));
  shown.insert(shown.begin() + from, names.begin() + from, names.begin() + from + static_cast<ptrdiff_t>(added));
  g_list_model_items_changed(G_LIST_MODEL(state.names.get()), static_cast<guint>(prefix), static_cast<guint>(removed),
                             static_cast<guint>(added));
}

// Shows the map as it is now: the rows in view show their values again and
// the model takes the map's names.
void refresh(State& state) {
  if (!state.filled) return;
  // Copied: showing an item does not change the set, but be safe with it.
  for (GtkListItem* item : std::vector<GtkListItem*>(state.bound.begin(), state.bound.end())) show_item(state, item);
  sync(state);
}

State& state_of(GtkWidget* list) {
  return **static_cast<std::shared_ptr<State>*>(g_object_get_data(G_OBJECT(list), kStateKey));
}

}  // namespace

GtkWidget* map_list_new(GtkWidget* add, MapListSource source, AdwToastOverlay* toasts, const char* label) {
  auto state = std::make_shared<State>();
  state->source = std::move(source);
  state->toasts = toasts;
  state->names = Ref(QUILLET_NAME_LIST(g_object_new(quillet_name_list_get_type(), nullptr)));
  g_object_unref(state->names.get());  // the Ref holds the only reference

  GtkListItemFactory* factory = make_factory(state);
  GtkWidget* list = boxed_list_view_new_below(add, G_LIST_MODEL(state->names.get()), factory, label);
  g_object_unref(factory);
  state->list = list;
  g_object_set_data_full(G_OBJECT(list), kStateKey, new std::shared_ptr<State>(state),
                         +[](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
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

const std::string& map_list_item_name(gpointer item) { return *QUILLET_MAP_NAME(item)->name; }

}  // namespace quillet::ui
