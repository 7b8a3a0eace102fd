#include "ui/profile_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/boxed_list_expander.h"
#include "ui/boxed_list_view.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/setting_values.h"

// An item of the list: the profile it stands for, named by its place ID and
// by how many profiles of that place come before it in the record (a
// hand-edited file may hold several), and whether its row is expanded.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletProfileItem, quillet_profile_item, QUILLET, PROFILE_ITEM, GObject)
G_END_DECLS

struct _QuilletProfileItem {
  GObject parent_instance;
  guint64 place_id;
  guint occurrence;
  gboolean expanded;
};

G_DEFINE_FINAL_TYPE(QuilletProfileItem, quillet_profile_item, G_TYPE_OBJECT)

static void quillet_profile_item_class_init(QuilletProfileItemClass*) {}
static void quillet_profile_item_init(QuilletProfileItem*) {}

namespace quillet::ui {
namespace {

constexpr const char* kRowKey = "quillet-profile-row";
constexpr const char* kChangedRowKey = "quillet-changed-profile-row";

struct Key {
  uint64_t place_id;
  guint occurrence;
  bool operator==(const Key&) const = default;
};

std::vector<Key> keys_of(const std::vector<Profile>& profiles) {
  std::vector<Key> keys;
  keys.reserve(profiles.size());
  std::map<uint64_t, guint> seen;
  for (const Profile& profile : profiles) keys.push_back({profile.place_id, seen[profile.place_id]++});
  return keys;
}

Key key_of(GListModel* model, guint position) {
  auto* item = QUILLET_PROFILE_ITEM(g_list_model_get_item(model, position));
  const Key key{item->place_id, item->occurrence};
  g_object_unref(item);
  return key;
}

const Profile* profile_for(const Config& record, const Key& key) {
  guint seen = 0;
  for (const Profile& profile : record.profiles)
    if (profile.place_id == key.place_id && seen++ == key.occurrence) return &profile;
  return nullptr;
}

struct ProfileRow;

}  // namespace

struct ProfileList::State {
  SharedSettings settings;
  Ref<GListStore> store;          // the items, one per profile of the record, in its order
  std::set<ProfileRow*> bound{};  // the rows bound to an item now
  WeakRef<GtkWidget> widget{nullptr};  // the list's widget
};

namespace {

using ListState = ProfileList::State;

// One row widget of the list, bound to one item after another. The
// expander row owns it; the handlers of the row and of its inner rows
// borrow it.
struct ProfileRow {
  ProfileRow(std::shared_ptr<ListState> list, GtkWidget* row, GtkWidget* remove)
      : list(std::move(list)), row(row), remove(remove) {}
  ProfileRow(const ProfileRow&) = delete;
  ~ProfileRow() { list->bound.erase(this); }

  std::shared_ptr<ListState> list;
  GtkWidget* row;     // the expander row (ui/boxed_list_expander.h)
  GtkWidget* remove;  // its remove button
  std::optional<std::string> name;  // the name the row and its button show, once set
  // The inner rows, made when the row is first expanded.
  GtkWidget* quality = nullptr;
  GtkWidget* frame_cap = nullptr;
  GtkWidget* flags = nullptr;
  QuilletProfileItem* item = nullptr;  // the item bound now
  bool showing = false;                // the row is being set to the record
};

ProfileRow& row_of(GtkWidget* row) { return *static_cast<ProfileRow*>(g_object_get_data(G_OBJECT(row), kRowKey)); }

const Profile* bound_profile(const ProfileRow& row, const Config& record) {
  return row.item ? profile_for(record, {row.item->place_id, row.item->occurrence}) : nullptr;
}

void show_inner_rows(ProfileRow& row, const Profile& profile) {
  if (!row.quality) return;
  const bool was_showing = std::exchange(row.showing, true);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row.quality), profile.quality);  // past the entries: none
  spin_row_set_value(row.frame_cap, profile.frame_cap);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row.flags), static_cast<guint>(profile_flags_choice(profile.flags)));
  row.showing = was_showing;
}

// Sets the row to its item's profile as the record holds it.
void show_row(ProfileRow& row, const Config& record) {
  const Profile* profile = bound_profile(row, record);
  if (!profile) return;
  const bool was_showing = std::exchange(row.showing, true);
  if (row.name != profile->name) {
    row.name = profile->name;
    boxed_list_expander_set_title(row.row, profile->name);
    // Named after the name as the row shows it.
    const std::string remove =
        fmt::format("Remove the profile of {}", gtk_label_get_text(GTK_LABEL(boxed_list_expander_title(row.row))));
    gtk_accessible_update_property(GTK_ACCESSIBLE(row.remove), GTK_ACCESSIBLE_PROPERTY_LABEL, remove.c_str(), -1);
  }
  const std::string place = fmt::format("Place {}", profile->place_id);
  GtkLabel* subtitle = GTK_LABEL(boxed_list_expander_subtitle(row.row));
  if (place != gtk_label_get_text(subtitle)) gtk_label_set_text(subtitle, place.c_str());
  // A row bound to another item shows whether that one is open at once.
  boxed_list_expander_set_expanded(row.row, row.item->expanded, false);
  show_inner_rows(row, *profile);
  row.showing = was_showing;
}

// Makes the item list match the record's profiles: the items both share at
// the start and at the end stay (and so do their rows and whether they are
// expanded); the ones between are replaced. Then every bound row shows the
// record.
void show_record(ListState& list, const Config& record) {
  const std::vector<Key> wanted = keys_of(record.profiles);
  GListModel* model = G_LIST_MODEL(list.store.get());
  const size_t shown = g_list_model_get_n_items(model);
  size_t same_start = 0;
  while (same_start < shown && same_start < wanted.size() &&
         key_of(model, static_cast<guint>(same_start)) == wanted[same_start])
    ++same_start;
  size_t same_end = 0;
  while (same_end < shown - same_start && same_end < wanted.size() - same_start &&
         key_of(model, static_cast<guint>(shown - 1 - same_end)) == wanted[wanted.size() - 1 - same_end])
    ++same_end;
  std::vector<gpointer> added;
  for (size_t i = same_start; i < wanted.size() - same_end; ++i) {
    auto* item = QUILLET_PROFILE_ITEM(g_object_new(quillet_profile_item_get_type(), nullptr));
    item->place_id = wanted[i].place_id;
    item->occurrence = wanted[i].occurrence;
    added.push_back(item);
  }
  const size_t removed = shown - same_start - same_end;
  if (removed > 0 || !added.empty())
    g_list_store_splice(list.store, static_cast<guint>(same_start), static_cast<guint>(removed), added.data(),
                        static_cast<guint>(added.size()));
  for (gpointer item : added) g_object_unref(item);
  for (ProfileRow* row : std::vector<ProfileRow*>(list.bound.begin(), list.bound.end())) show_row(*row, record);
}

// The write rule for a row's control: the first profile with the bound
// item's place ID is changed and the record saved. Nothing happens while the
// row is being set, while it is bound to no item, or when the profile
// already holds the value (a control set back to the stored value may tell
// so once more after it was set).
void change_profile(ProfileRow& row, const std::function<void(Profile&)>& change) {
  if (row.showing || !row.item) return;
  const uint64_t place_id = row.item->place_id;
  const std::vector<Profile>& stored = row.list->settings.get().profiles;
  const auto found = std::ranges::find(stored, place_id, &Profile::place_id);
  if (found == stored.end()) return;
  Profile changed = *found;
  change(changed);
  if (changed == *found) return;
  // The file may no longer hold the profile, and the list then drops the
  // row while the control that made the change is still telling of it: the
  // list's widget keeps the row until the next change, so that the toolkit
  // never meets a control it has freed.
  if (const Ref<GtkWidget> list = row.list->widget.lock())
    g_object_set_data_full(G_OBJECT(list.get()), kChangedRowKey, g_object_ref(row.row), g_object_unref);
  // Made to the profile as the file holds it now, whose other fields may
  // have changed since; one removed meanwhile stays removed.
  write_setting(row.list->settings, [&](Config& config) {
    const auto profile = std::ranges::find(config.profiles, place_id, &Profile::place_id);
    if (profile != config.profiles.end()) change(*profile);
  });
}

std::vector<std::string> quality_entries() {
  std::vector<std::string> entries{"Default"};
  for (int level = 1; level <= 10; ++level) entries.push_back(std::to_string(level));
  return entries;
}

void add_inner_rows(ProfileRow& row) {
  ProfileRow* state = &row;
  row.quality = combo_row_new("Graphics quality", nullptr, quality_entries(), 0);
  on_selected(row.quality, [state](guint index) {
    if (index > 10) return;  // no entry chosen
    change_profile(*state, [&](Profile& p) { p.quality = static_cast<uint8_t>(index); });
  });
  row.frame_cap = spin_row_new_with_range("Frame cap", "0 keeps the default", 0, 9999, 1);
  on_value(row.frame_cap, [state](double value) {
    change_profile(*state, [&](Profile& p) { p.frame_cap = frame_cap_from_value(value); });
  });
  const std::vector<std::string> choices{"Default flags", "Fast preset", "No flags"};
  row.flags = combo_row_new("FastFlags", "Fast preset turns off anti-aliasing and grass for this game", choices, 0);
  on_selected(row.flags, [state](guint index) {
    if (index > 2) return;
    change_profile(*state, [&](Profile& p) { p.flags = profile_flags_for(static_cast<ProfileFlags>(index)); });
  });
  for (GtkWidget* inner : {row.quality, row.frame_cap, row.flags}) boxed_list_expander_add_row(row.row, inner);
  if (const Profile* profile = bound_profile(row, row.list->settings.get())) show_inner_rows(row, *profile);
}

// The list's focus follows a removed row to the row that takes its place,
// or to the add row when none does.
void remove_profile(ProfileRow& row) {
  if (!row.item) return;
  const uint64_t place_id = row.item->place_id;
  // Once the item is gone, so may be this row: keep what comes after.
  const std::shared_ptr<ListState> list = row.list;
  const Status saved = save_setting(list->settings, [&](Config& config) {
    std::erase_if(config.profiles, [&](const Profile& p) { return p.place_id == place_id; });
  });
  // A removal that could not be saved leaves the row, as the record does.
  if (saved) show_record(*list, list->settings.get());
}

// A row widget without an item: the expander row and its remove button.
// The inner rows come with the first expansion (most rows are never
// expanded, and a list view makes many rows at once).
GtkWidget* new_row(const std::shared_ptr<ListState>& list) {
  GtkWidget* expander = boxed_list_expander_new();
  GtkWidget* remove = icon_button_new("user-trash-symbolic", "Remove this profile", "Remove this profile");
  boxed_list_expander_add_suffix(expander, remove);
  auto* row = new ProfileRow(list, expander, remove);
  g_object_set_data_full(G_OBJECT(expander), kRowKey, row, [](gpointer data) { delete static_cast<ProfileRow*>(data); });
  // The row is an ancestor of the button and of the inner rows.
  on_clicked(remove, [row] { remove_profile(*row); });
  on_notify(expander, "expanded", [row] {
    const bool expanded = boxed_list_expander_get_expanded(row->row);
    if (expanded && !row->quality) add_inner_rows(*row);
    if (!row->showing && row->item) row->item->expanded = expanded;
  });
  return expander;
}

GtkListItemFactory* row_factory(const std::shared_ptr<ListState>& list) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  using Handler = void(GtkSignalListItemFactory*, GtkListItem*);
  on<Handler>(factory, "setup", [list](GtkSignalListItemFactory*, GtkListItem* item) {
    boxed_list_view_set_row(item, new_row(list));
  });
  on<Handler>(factory, "bind", [list](GtkSignalListItemFactory*, GtkListItem* item) {
    ProfileRow& row = row_of(gtk_list_item_get_child(item));
    row.item = QUILLET_PROFILE_ITEM(gtk_list_item_get_item(item));
    list->bound.insert(&row);
    show_row(row, list->settings.get());
  });
  on<Handler>(factory, "unbind", [list](GtkSignalListItemFactory*, GtkListItem* item) {
    ProfileRow& row = row_of(gtk_list_item_get_child(item));
    row.item = nullptr;
    list->bound.erase(&row);
  });
  return factory;
}

}  // namespace

ProfileList::ProfileList(const SharedSettings& settings)
    : state_(std::make_shared<State>(State{settings, Ref<GListStore>()})) {
  GListStore* store = g_list_store_new(quillet_profile_item_get_type());
  state_->store = Ref(store);
  g_object_unref(store);
  show_record(*state_, settings.get());

  GtkListItemFactory* factory = row_factory(state_);
  widget_ = boxed_list_view_new(G_LIST_MODEL(store), factory, "Profiles");
  g_object_unref(factory);
  state_->widget = WeakRef(widget_);
  // The list shows the record whenever it is taken back or taken over.
  show_setting(widget_, settings, [weak = std::weak_ptr<State>(state_)](const Config& record) {
    if (const std::shared_ptr<State> list = weak.lock()) show_record(*list, record);
  });
}

void ProfileList::show_stored() const { show_record(*state_, state_->settings.get()); }

void ProfileList::focus_when_empty(GtkWidget* widget) const { boxed_list_view_focus_when_empty(widget_, widget); }

}  // namespace quillet::ui
