// The Wexmoor group of the player's Settings page: which Wexmoor executable
// to use (a typed path or a runner that Pommel installed), which one the
// program will actually use, and whether Roblox links open with Quillet.
// Inside Flatpak the program always uses the Wexmoor it ships, so only the
// link row is shown, telling what to run on the host.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "base/edition.h"
#include "base/job.h"
#include "base/text.h"
#include "desktop/desktop.h"
#include "provision/runners.h"
#include "provision/runtime_locate.h"
#include "ui/job_poll.h"
#include "ui/link_row.h"
#include "ui/preference_rows.h"
#include "ui/settings_groups.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// Stores the path, saves, and says which Wexmoor the program will use now.
// A path that cannot be saved is taken back (the path entry and the runner
// row show the stored one again), and the window says why instead.
void apply_runtime_path(const SharedSettings& settings, AdwToastOverlay* toasts, const std::string& path) {
  if (!save_setting(settings, [&](Config& config) { config.wexmoor = path; })) return;
  // A configured path is final: one that names nothing is not replaced.
  const auto runtime = locate_runtime(settings.get());
  show_toast(toasts, runtime ? fmt::format("Using {}", display(*runtime)) : "That file does not exist");
}

// The path row is a sibling in the group, the overlay an ancestor.
GtkWidget* runner_row(const SharedSettings& settings, AdwToastOverlay* toasts, GtkWidget* path_row,
                      std::vector<Runner> runners) {
  return runner_row_new(settings, std::move(runners), [settings, toasts, path_row](const std::string& path) {
    entry_row_show_text(path_row, path);
    apply_runtime_path(settings, toasts, path);
  });
}

}  // namespace

GtkWidget* build_wexmoor_group(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts,
                               bool flatpak) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Wexmoor");
  if (!flatpak) {
    GtkWidget* path = entry_row_new("Wexmoor binary (blank: Quillet's own, then PATH)", initial.wexmoor);
    show_entry_setting(path, settings, [](const Config& config) { return config.wexmoor; });
    on_apply(path, [settings, toasts](const std::string& text) {
      apply_runtime_path(settings, toasts, std::string(trim_unicode(text)));
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), path);
    // Listed once, when the page is built.
    if (std::vector<Runner> runners = list_runners(); !runners.empty())
      adw_preferences_group_add(ADW_PREFERENCES_GROUP(group),
                                runner_row(settings, toasts, path, std::move(runners)));
  }
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), link_handler_row({"Open Roblox links with Quillet", "Quillet opens them now",
                                                            "Another program opens them now", "Use Quillet",
                                                            "Roblox links now open with Quillet"},
                                                           toasts, flatpak));
  return group;
}

}  // namespace quillet::ui
