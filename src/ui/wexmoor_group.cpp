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
#include "ui/preference_rows.h"
#include "ui/settings_groups.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

constexpr const char* kLinksOpenHere = "Quillet opens them now";

// Stores the path, saves, and says which Wexmoor the program will use now.
void apply_runtime_path(const SharedSettings& settings, AdwToastOverlay* toasts, const std::string& path) {
  write_setting(settings, [&](Config& config) { config.wexmoor = path; });
  // A configured path is final: one that names nothing is not replaced.
  const auto runtime = locate_runtime(settings.get());
  show_toast(toasts, runtime ? fmt::format("Using {}", display(*runtime)) : "That file does not exist");
}

GtkWidget* runner_row(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts,
                      GtkWidget* path_row, std::vector<Runner> runners) {
  std::vector<std::string> entries{"Choose one"};
  guint selected = 0;
  for (size_t i = 0; i < runners.size(); ++i) {
    const Runner& runner = runners[i];
    entries.push_back(runner.from_flatpak ? fmt::format("{} · Pommel Flatpak", runner.label) : runner.label);
    if (selected == 0 && display(runner.executable) == initial.wexmoor) selected = static_cast<guint>(i + 1);
  }
  GtkWidget* row = combo_row_new("Wexmoor from Pommel", "A runner Pommel installed", entries, selected);
  // The path row is a sibling in the group, the overlay an ancestor.
  on_selected(row, [settings, toasts, path_row, runners = std::move(runners)](guint index) {
    if (index == 0 || index > runners.size()) return;  // "Choose one", or none chosen
    const std::string path = display(runners[index - 1].executable);
    // Setting the text does not fire the entry's "apply".
    gtk_editable_set_text(GTK_EDITABLE(path_row), path.c_str());
    apply_runtime_path(settings, toasts, path);
  });
  return row;
}

// Installs the desktop entries and makes Quillet the links' handler on a
// job of its own (xdg-mime is run and waited for), then tells the outcome.
void on_use_links_clicked(GtkWidget* button, GtkWidget* link_row, AdwToastOverlay* toasts) {
  gtk_widget_set_sensitive(button, FALSE);
  auto job = start_job<void>([](const ProgressFn&) { return install_desktop_entries(true); });
  // The poll may outlive the window: it owns its widgets.
  auto apply = [button = Ref(button), link_row = Ref(link_row), toasts = Ref(toasts)](WorkerMessage<void>& message) {
    const auto* finished = message.as_finished();
    if (!finished) return;
    gtk_widget_set_sensitive(button, TRUE);
    if (!finished->result) {
      show_toast(toasts, finished->result.error().message);
      return;
    }
    adw_action_row_set_subtitle(ADW_ACTION_ROW(link_row.get()), kLinksOpenHere);
    show_toast(toasts, "Roblox links now open with Quillet");
  };
  follow_job<WorkerMessage<void>>(std::move(job), std::move(apply));
}

GtkWidget* link_row(AdwToastOverlay* toasts, bool flatpak) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Open Roblox links with Quillet");
  if (flatpak) {
    // The sandbox cannot change the host's handlers; the user can.
    const auto schemes = link_schemes();
    const std::string command =
        fmt::format("xdg-mime default {}.desktop {} {}", link_handler_id(Edition::Player), schemes[0], schemes[1]);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), fmt::format("Run on the host: {}", command).c_str());
    action_row_set_subtitle_selectable(row, true);
    return row;
  }
  // Asking xdg-mime takes a good part of a second: the answer fills the
  // subtitle when it comes, so that building the window does not wait.
  auto query = start_job<bool>([](const ProgressFn&) -> Result<bool> { return is_default_link_handler(); });
  follow_job<WorkerMessage<bool>>(std::move(query), [row = Ref(row)](WorkerMessage<bool>& message) {
    const auto* finished = message.as_finished();
    if (!finished) return;
    const bool ours = finished->result && *finished->result;
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row.get()), ours ? kLinksOpenHere : "Another program opens them now");
  });
  GtkWidget* button = make_button("Use Quillet");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
  on_clicked(button, [button, row, toasts] { on_use_links_clicked(button, row, toasts); });
  return row;
}

}  // namespace

GtkWidget* build_wexmoor_group(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts,
                               bool flatpak) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Wexmoor");
  if (!flatpak) {
    GtkWidget* path = entry_row_new("Wexmoor binary (blank: Quillet's own, then PATH)", initial.wexmoor);
    on_apply(path, [settings, toasts](const std::string& text) {
      apply_runtime_path(settings, toasts, std::string(trim_unicode(text)));
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), path);
    // Listed once, when the page is built.
    if (std::vector<Runner> runners = list_runners(); !runners.empty())
      adw_preferences_group_add(ADW_PREFERENCES_GROUP(group),
                                runner_row(settings, initial, toasts, path, std::move(runners)));
  }
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), link_row(toasts, flatpak));
  return group;
}

}  // namespace quillet::ui
