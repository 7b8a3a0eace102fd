// The player's Profiles page: per-game profiles that override the graphics
// quality, the frame cap and the FastFlags for one place. A profile is added
// from a game link or a place ID and named after the game by a lookup on a
// job of its own; each profile's row edits it and removes it.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/job.h"
#include "session/lookups.h"
#include "ui/app_hold.h"
#include "ui/job_poll.h"
#include "ui/pages.h"
#include "ui/preference_rows.h"
#include "ui/setting_values.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// The page's state, shared by the add handler, the name polls and refresh.
struct ProfileList {
  SharedSettings settings;
  Ref<GtkWidget> group;            // holds the profile rows
  std::vector<GtkWidget*> rows;    // borrowed: the rows in `group`
  std::set<uint64_t> pending;      // place IDs whose name lookup has not answered
};

// Changes the first profile with the place ID, if any, and saves the whole
// record either way. Rows refer to their profile by place ID, never by
// position, so a row keeps working after another was removed.
void change_profile(const SharedSettings& settings, uint64_t place_id, const std::function<void(Profile&)>& change) {
  write_setting(settings, [&](Config& config) {
    for (Profile& profile : config.profiles)
      if (profile.place_id == place_id) {
        change(profile);
        return;
      }
  });
}

std::vector<std::string> quality_entries() {
  std::vector<std::string> entries{"Default"};
  for (int level = 1; level <= 10; ++level) entries.push_back(std::to_string(level));
  return entries;
}

GtkWidget* profile_row(const SharedSettings& settings, const Profile& profile) {
  const uint64_t id = profile.place_id;
  GtkWidget* row = adw_expander_row_new();
  // The title is read as markup.
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), escape_markup(profile.name).c_str());
  adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(row), fmt::format("Place {}", id).c_str());

  GtkWidget* quality = combo_row_new("Graphics quality", nullptr, quality_entries(), profile.quality);
  on_selected(quality, [settings, id](guint index) {
    if (index > 10) return;  // no entry chosen
    change_profile(settings, id, [&](Profile& p) { p.quality = static_cast<uint8_t>(index); });
  });
  GtkWidget* frame_cap = spin_row_new_with_range("Frame cap", "0 keeps the default", 0, 9999, 1);
  spin_row_set_value(frame_cap, profile.frame_cap);
  on_value(frame_cap, [settings, id](double value) {
    change_profile(settings, id, [&](Profile& p) { p.frame_cap = frame_cap_from_value(value); });
  });
  const std::vector<std::string> choices{"Default flags", "Fast preset", "No flags"};
  GtkWidget* flags = combo_row_new("FastFlags", "Fast preset turns off anti-aliasing and grass for this game", choices,
                                   static_cast<guint>(profile_flags_choice(profile.flags)));
  on_selected(flags, [settings, id](guint index) {
    if (index > 2) return;
    change_profile(settings, id, [&](Profile& p) { p.flags = profile_flags_for(static_cast<ProfileFlags>(index)); });
  });
  for (GtkWidget* inner : {quality, frame_cap, flags}) adw_expander_row_add_row(ADW_EXPANDER_ROW(row), inner);

  GtkWidget* remove =
      icon_button_new("user-trash-symbolic", "Remove this profile", fmt::format("Remove the profile of {}", profile.name));
  expander_row_add_suffix(row, remove);
  // The row is the button's ancestor.
  on_clicked(remove, [settings, id, row] {
    write_setting(settings, [&](Config& config) {
      std::erase_if(config.profiles, [&](const Profile& p) { return p.place_id == id; });
    });
    // Hidden at once; it leaves the group at the next refresh.
    gtk_widget_set_visible(row, FALSE);
  });
  return row;
}

void refresh_profiles(ProfileList& list) {
  for (GtkWidget* row : list.rows) adw_preferences_group_remove(ADW_PREFERENCES_GROUP(list.group.get()), row);
  list.rows.clear();
  const std::vector<Profile> profiles = list.settings.get().profiles;
  for (const Profile& profile : profiles) {
    GtkWidget* row = profile_row(list.settings, profile);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(list.group.get()), row);
    list.rows.push_back(row);
  }
}

// Adds the profile once its name lookup has answered. A lookup that ends
// without an answer adds nothing; either way the place ID is no longer
// pending from then on (and only then, so that a later lookup of the same
// place keeps its own mark).
//
// The poll holds the application: the profile is stored only when the answer
// comes, so closing the last window meanwhile must not end the process.
void follow_name_lookup(const std::shared_ptr<ProfileList>& list, uint64_t place_id, AppHold hold,
                        Receiver<std::optional<std::string>> lookup) {
  struct Pending {
    Pending(std::shared_ptr<ProfileList> list, uint64_t place_id) : list(std::move(list)), place_id(place_id) {}
    Pending(const Pending&) = delete;
    ~Pending() { done(); }
    void done() {
      if (!answered) list->pending.erase(place_id);
      answered = true;
    }
    std::shared_ptr<ProfileList> list;
    uint64_t place_id;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>(list, place_id);
  follow_job<std::optional<std::string>>(std::move(lookup), [pending, hold](std::optional<std::string>& name) {
    ProfileList& list = *pending->list;
    Profile profile;
    profile.place_id = pending->place_id;
    profile.name = name ? *name : fmt::format("Place {}", pending->place_id);
    write_setting(list.settings, [&](Config& config) { config.profiles.push_back(std::move(profile)); });
    pending->done();
    refresh_profiles(list);
  });
}

void on_add_profile_apply(const std::shared_ptr<ProfileList>& list, GtkWidget* entry, AdwToastOverlay* toasts,
                          const std::string& text) {
  const auto place_id = place_id_in_text(text);
  if (!place_id) {
    show_toast(toasts, "No place ID in that");
    return;
  }
  // A place whose lookup is still running counts as having a profile: two
  // profiles of one place would leave the second's row editing the first.
  bool taken = list->pending.contains(*place_id);
  for (const Profile& profile : list->settings.get().profiles) taken = taken || profile.place_id == *place_id;
  if (taken) {
    show_toast(toasts, "That game already has a profile");
    return;
  }
  gtk_editable_set_text(GTK_EDITABLE(entry), "");
  list->pending.insert(*place_id);
  auto [sender, receiver] = make_channel<std::optional<std::string>>();
  run_detached([id = *place_id, sender = std::move(sender)]() mutable { lookup_game_name(id, std::move(sender)); });
  follow_name_lookup(list, *place_id, hold_application_of(entry), std::move(receiver));
}

}  // namespace

GtkWidget* build_profiles_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* page = adw_preferences_page_new();
  GtkWidget* add_group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(add_group), "Per-game profiles");
  adw_preferences_group_set_description(
      ADW_PREFERENCES_GROUP(add_group),
      "Applied when a link names the game. Joining through a friend has no game in the link, so it uses the defaults.");
  GtkWidget* entry = entry_row_new("Game link or place ID", "");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(add_group), entry);
  GtkWidget* profiles = adw_preferences_group_new();
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(add_group));
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(profiles));

  auto list = std::make_shared<ProfileList>(ProfileList{settings, Ref(profiles), {}, {}});
  refresh_profiles(*list);
  // The entry is the instance, the overlay an ancestor; the list holds the
  // profile group, which is not the entry's.
  on_apply(entry, [list, entry, toasts](const std::string& text) { on_add_profile_apply(list, entry, toasts, text); });
  return page;
}

}  // namespace quillet::ui
