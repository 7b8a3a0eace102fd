// The player's Profiles page: per-game profiles that override the graphics
// quality, the frame cap and the FastFlags for one place. A profile is added
// from a game link or a place ID and named after the game by a lookup on a
// job of its own; the list below (ui/profile_list.h) edits and removes them.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "base/job.h"
#include "session/lookups.h"
#include "ui/app_hold.h"
#include "ui/job_poll.h"
#include "ui/pages.h"
#include "ui/preference_rows.h"
#include "ui/profile_list.h"
#include "ui/setting_values.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// The page's state, shared by the add handler and the name polls.
struct ProfilesPage {
  SharedSettings settings;
  ProfileList list;
  std::set<uint64_t> pending{};  // place IDs whose name lookup has not answered
};

// Adds the profile once its name lookup has answered. A lookup that ends
// without an answer adds nothing; either way the place ID is no longer
// pending from then on (and only then, so that a later lookup of the same
// place keeps its own mark). A profile that could not be saved is not
// listed: the record is taken back, and the window says why.
//
// The poll holds the application: the profile is stored only when the answer
// comes, so closing the last window meanwhile must not end the process.
void follow_name_lookup(const std::shared_ptr<ProfilesPage>& page, uint64_t place_id, AppHold hold,
                        Receiver<std::optional<std::string>> lookup) {
  struct Pending {
    Pending(std::shared_ptr<ProfilesPage> page, uint64_t place_id) : page(std::move(page)), place_id(place_id) {}
    Pending(const Pending&) = delete;
    ~Pending() { done(); }
    void done() {
      if (!answered) page->pending.erase(place_id);
      answered = true;
    }
    std::shared_ptr<ProfilesPage> page;
    uint64_t place_id;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>(page, place_id);
  follow_job<std::optional<std::string>>(std::move(lookup), [pending, hold](std::optional<std::string>& name) {
    ProfilesPage& page = *pending->page;
    Profile profile;
    profile.place_id = pending->place_id;
    profile.name = name ? *name : fmt::format("Place {}", pending->place_id);
    // The place may have been given a profile meanwhile, in the file: that
    // one stays, and no second is added.
    const Status saved = save_setting(page.settings, [&](Config& config) {
      if (std::ranges::find(config.profiles, profile.place_id, &Profile::place_id) == config.profiles.end())
        config.profiles.push_back(std::move(profile));
    });
    pending->done();
    if (saved) page.list.show_stored();
  });
}

void on_add_profile_apply(const std::shared_ptr<ProfilesPage>& page, GtkWidget* entry, AdwToastOverlay* toasts,
                          const std::string& text) {
  const auto place_id = place_id_in_text(text);
  if (!place_id) {
    show_toast(toasts, "No place ID in that");
    return;
  }
  // A place whose lookup is still running counts as having a profile: two
  // profiles of one place would leave the second's row editing the first.
  // The others are the file's as it is now, shown first when it changed.
  page->settings.follow_file();
  bool taken = page->pending.contains(*place_id);
  for (const Profile& profile : page->settings.get().profiles) taken = taken || profile.place_id == *place_id;
  if (taken) {
    show_toast(toasts, "That game already has a profile");
    return;
  }
  gtk_editable_set_text(GTK_EDITABLE(entry), "");
  page->pending.insert(*place_id);
  auto [sender, receiver] = make_channel<std::optional<std::string>>();
  run_detached([id = *place_id, sender = std::move(sender)]() mutable { lookup_game_name(id, std::move(sender)); });
  follow_name_lookup(page, *place_id, hold_application_of(entry), std::move(receiver));
}

}  // namespace

GtkWidget* build_profiles_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* add_group = group_new(
      "Per-game profiles",
      "Applied when a link names the game. Joining through a friend has no game in the link, so it uses the defaults.");
  GtkWidget* entry = entry_row_new("Game link or place ID", "");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(add_group), entry);
  // The group stays above the list, which scrolls on its own; both are laid
  // out as on a preferences page.
  set_margins(add_group, 24, 12, 18, 12);
  GtkWidget* head = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(head), 600);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(head), 400);
  adw_clamp_set_child(ADW_CLAMP(head), add_group);

  auto page = std::make_shared<ProfilesPage>(ProfilesPage{settings, ProfileList(settings)});
  GtkWidget* box = make_vbox(0);
  gtk_box_append(GTK_BOX(box), head);
  gtk_box_append(GTK_BOX(box), page->list.widget());
  page->list.focus_when_empty(entry);
  // The entry is the instance, the overlay an ancestor; the page's state
  // holds no widget.
  on_apply(entry, [page, entry, toasts](const std::string& text) { on_add_profile_apply(page, entry, toasts, text); });
  return box;
}

}  // namespace quillet::ui
