// The Studio window's Settings page: which Wexmoor to use (a typed or chosen
// path, or a runner Pommel installed), a download of Wexmoor into our own
// folder, the handler of Studio's links, and the options a Studio launch
// turns into Wexmoor's environment. Unlike the player, Studio may use any
// Wexmoor inside a Flatpak too; only the download and the wallpaper switch
// are left out there.
//
// Every row starts from the record as it was when the page was built, writes
// one field by the write rule (preference_rows.h), and shows the record again
// when a change is taken back or the file's record is taken over. Handlers
// borrow the widgets above and beside them; what outlives the page (a job's
// poll, the file dialog's answer) owns its references.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/job.h"
#include "base/paths.h"
#include "base/text.h"
#include "desktop/desktop.h"
#include "provision/runners.h"
#include "provision/runtime_download.h"
#include "provision/runtime_locate.h"
#include "ui/compat.h"
#include "ui/job_poll.h"
#include "ui/link_row.h"
#include "ui/outside_text.h"
#include "ui/preference_rows.h"
#include "ui/setting_values.h"
#include "ui/studio_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// The path entry with its choose button. The entry's text is what was last
// typed, chosen or picked; what is stored has no blanks around it.
GtkWidget* path_row(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts, bool flatpak) {
  GtkWidget* entry = entry_row_new(flatpak ? "Wexmoor binary (blank: the one the Flatpak comes with)"
                                           : "Wexmoor binary (blank: Quillet Studio's own, then PATH)",
                                   initial.wexmoor);
  show_entry_setting(entry, settings, [](const Config& config) { return config.wexmoor; });
  GtkWidget* choose = icon_button_new("document-open-symbolic", "Choose a Wexmoor binary", "Choose a Wexmoor binary");
  adw_entry_row_add_suffix(ADW_ENTRY_ROW(entry), choose);
  on_apply(entry, [settings, toasts](const std::string& text) {
    set_runtime_path(settings, toasts, std::string(trim_unicode(text)));
  });
  on_clicked(choose, [settings, toasts, entry, choose] {
    // The dialog may answer after the window has closed: its answer owns what it changes.
    file_dialog_open(choose, "Choose Wexmoor",
                     [settings, toasts = Ref(toasts), entry = Ref(entry)](std::optional<std::string> path) {
                       if (!path) return;  // dismissed, failed, or not a local file
                       entry_row_show_text(entry.get(), *path);
                       set_runtime_path(settings, toasts, *path);
                     });
  });
  return entry;
}

// Picking a runner fills the path entry (a sibling in the group) and uses it.
GtkWidget* runner_row(const SharedSettings& settings, AdwToastOverlay* toasts, GtkWidget* entry,
                      std::vector<Runner> runners) {
  return runner_row_new(settings, std::move(runners), [settings, toasts, entry](const std::string& path) {
    entry_row_show_text(entry, path);
    set_runtime_path(settings, toasts, path);
  });
}

// Follows one Wexmoor download: the row's subtitle shows its progress, and
// the buttons come back, with the outcome, at the first final result only.
struct DownloadPoll {
  Ref<GtkWidget> row, bar;
  std::optional<std::pair<Ref<GtkWidget>, Ref<GtkWidget>>> buttons;

  void apply(WorkerMessage<Path>& message) {
    if (const auto* progress = message.as_progress()) {
      set_row_subtitle(row, progress->text);
      advance_bar(bar, progress->fraction);
      return;
    }
    gtk_widget_set_visible(bar, FALSE);
    if (!buttons) return;
    gtk_widget_set_sensitive(buttons->first, TRUE);
    gtk_widget_set_sensitive(buttons->second, TRUE);
    buttons.reset();
    // The settings stay as they are: the new copy is used while the path is blank.
    const Result<Path>& result = message.as_finished()->result;
    set_row_subtitle(row, result ? fmt::format("Ready at {}", display(*result)) : result.error().message);
  }
};

// The download row and its parts, borrowed by the buttons' handlers.
struct DownloadRow {
  GtkWidget* row;
  GtkWidget* bar;
  GtkWidget* official;
  GtkWidget* own;
};

void on_download_runtime_clicked(const DownloadRow& parts, RuntimeSource source) {
  gtk_widget_set_sensitive(parts.official, FALSE);
  gtk_widget_set_sensitive(parts.own, FALSE);
  auto [sender, receiver] = make_channel<WorkerMessage<Path>>();
  run_detached([sender = std::move(sender), source]() mutable { runtime_download_job(std::move(sender), source); });
  gtk_widget_set_visible(parts.bar, TRUE);
  auto poll = std::make_shared<DownloadPoll>(
      DownloadPoll{Ref(parts.row), Ref(parts.bar), std::pair{Ref(parts.official), Ref(parts.own)}});
  follow_job<WorkerMessage<Path>>(std::move(receiver), [poll](WorkerMessage<Path>& message) { poll->apply(message); });
}

GtkWidget* download_row() {
  GtkWidget* row = plain_row_new("Download Wexmoor", "Into Quillet Studio's own folder, used when the field above is blank");
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_size_request(bar, 96, -1);
  gtk_widget_set_visible(bar, FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Download progress", -1);
  GtkWidget* official = make_button("Official");
  GtkWidget* own = make_button("Quillet's");
  for (GtkWidget* suffix : {bar, official, own}) {
    gtk_widget_set_valign(suffix, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), suffix);
  }
  const DownloadRow parts{row, bar, official, own};
  on_clicked(official, [parts] { on_download_runtime_clicked(parts, RuntimeSource::Official); });
  on_clicked(own, [parts] { on_download_runtime_clicked(parts, RuntimeSource::OwnBuild); });
  return row;
}

GtkWidget* switch_row(const SharedSettings& settings, const Config& initial, const char* title,
                      const char* subtitle, bool Config::*field) {
  GtkWidget* row = switch_row_new(title, subtitle);
  switch_row_set_active(row, initial.*field);
  show_setting(row, settings, [row, field](const Config& config) { set_back_active(row, config.*field); });
  on_toggled(row, [settings, field](bool on) { write_setting(settings, [&](Config& c) { c.*field = on; }); });
  return row;
}

// The Presentation entry that shows `presentation`: only a text that is
// exactly a mode selects it, anything else "Wexmoor's own" (0).
guint presentation_entry(const std::string& presentation) {
  for (size_t i = 0; i < PRESENTATION_MODES.size(); ++i)
    if (presentation == PRESENTATION_MODES[i]) return static_cast<guint>(i + 1);
  return 0;
}

// "Wexmoor's own" stores nothing, so Wexmoor picks; the modes follow.
GtkWidget* presentation_row(const SharedSettings& settings, const Config& initial) {
  std::vector<std::string> entries{"Wexmoor's own"};
  for (std::string_view mode : PRESENTATION_MODES) entries.emplace_back(mode);
  GtkWidget* row = combo_row_new("Presentation", "WEXMOOR_METAL_PRESENTATION_MODE", entries,
                                 presentation_entry(initial.presentation));
  show_setting(row, settings,
               [row](const Config& config) { set_back_selected(row, presentation_entry(config.presentation)); });
  on_selected(row, [settings](guint index) {
    if (index > PRESENTATION_MODES.size()) return;  // none chosen
    const std::string mode = index == 0 ? "" : std::string(PRESENTATION_MODES[index - 1]);
    write_setting(settings, [&](Config& c) { c.presentation = mode; });
  });
  return row;
}

void add_rows(GtkWidget* group, std::initializer_list<GtkWidget*> rows) {
  for (GtkWidget* row : rows) adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
}

}  // namespace

void set_runtime_path(const SharedSettings& settings, AdwToastOverlay* toasts, const std::string& path) {
  // Stored whatever it names: a configured path is final, so the toast says
  // whether it names a file. A path that cannot be saved is taken back, and
  // the window says why instead.
  if (!save_setting(settings, [&](Config& c) { c.wexmoor = path; })) return;
  const auto runtime = locate_runtime(settings.get());
  show_toast(toasts, runtime ? fmt::format("Using {}", display(*runtime)) : "That file does not exist");
}

GtkWidget* build_studio_settings_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  // Read while the page is built, which writes nothing (a copy of a record
  // of megabytes would cost more than the page).
  const Config& initial = settings.get();
  // Asked once: the page is not rebuilt when the sandbox or the runners change.
  const bool flatpak = in_flatpak();
  GtkWidget* page = adw_preferences_page_new();

  GtkWidget* wexmoor = group_new("Wexmoor", "Any build you like, inside the Flatpak too, as long as it runs there");
  GtkWidget* path = path_row(settings, initial, toasts, flatpak);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), path);
  if (std::vector<Runner> runners = list_runners(); !runners.empty())
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor),
                              runner_row(settings, toasts, path, std::move(runners)));
  if (!flatpak) adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), download_row());
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), link_handler_row({"Open Studio links with Quillet Studio", "Quillet Studio opens them now",
                                     "Another program opens them now; Studio's browser login needs Quillet Studio",
                                     "Use Quillet Studio", "Studio links now open with Quillet Studio"},
                                    toasts, flatpak));

  GtkWidget* studio = group_new("Studio", nullptr);
  add_rows(studio, {
      switch_row(settings, initial, "Update Roblox Studio automatically",
                 "Check before opening it, unless one is already running", &Config::auto_update),
      switch_row(settings, initial, "Control as Command",
                 "Ctrl does what Command does on a Mac, as in Studio on Windows", &Config::control_edit_keys),
      switch_row(settings, initial, "VSync", "Off draws as fast as it can, which an editor rarely needs",
                 &Config::vsync),
      presentation_row(settings, initial),
      switch_row(settings, initial, "GameMode", "Run through GameMode, for playtesting", &Config::gamemode),
      switch_row(settings, initial, "MangoHud", "Show the MangoHud overlay", &Config::mangohud),
  });

  GtkWidget* machine = group_new("This machine", nullptr);
  add_rows(machine, {switch_row(settings, initial, "NVIDIA only",
                                "Keep Vulkan on the NVIDIA driver when it is installed", &Config::nvidia_only)});
  // The sandbox cannot reach mpvpaper's pause list.
  if (!flatpak)
    add_rows(machine, {switch_row(settings, initial, "Pause video wallpaper",
                                  "Through mpvpaper's pause list, while Wexmoor runs", &Config::pause_wallpaper)});

  for (GtkWidget* group : {wexmoor, studio, machine})
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  return page;
}

}  // namespace quillet::ui
