// The Studio window's Settings page: which Wexmoor to use (a typed or chosen
// path, or a runner Pommel installed), a download of Wexmoor into our own
// folder, the handler of Studio's links, and the options a Studio launch
// turns into Wexmoor's environment. Unlike the player, Studio may use any
// Wexmoor inside a Flatpak too; only the download and the wallpaper switch
// are left out there.
//
// Every row starts from the record as it was when the page was built and
// writes one field by the write rule (preference_rows.h). Handlers borrow the
// widgets above and beside them; what outlives the page (a job's poll, the
// file dialog's answer) owns its references.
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
#include "ui/preference_rows.h"
#include "ui/setting_values.h"
#include "ui/studio_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

constexpr const char* kLinksOpenHere = "Quillet Studio opens them now";

GtkWidget* group_new(const char* title, const char* description) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
  if (description) adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), description);
  return group;
}

// An action row whose texts are shown as they are, never read as markup.
GtkWidget* plain_row_new(const char* title, const std::string& subtitle) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  return row;
}

void set_subtitle(GtkWidget* row, const std::string& text) {
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), text.c_str());
}

GtkWidget* icon_button_new(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_tooltip_text(button, name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  return button;
}

// The path entry with its choose button. The entry's text is what was last
// typed, chosen or picked; what is stored has no blanks around it.
GtkWidget* path_row(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts, bool flatpak) {
  GtkWidget* entry = entry_row_new(flatpak ? "Wexmoor binary (blank: the one the Flatpak comes with)"
                                           : "Wexmoor binary (blank: Quillet Studio's own, then PATH)",
                                   initial.wexmoor);
  GtkWidget* choose = icon_button_new("document-open-symbolic", "Choose a Wexmoor binary");
  adw_entry_row_add_suffix(ADW_ENTRY_ROW(entry), choose);
  on_apply(entry, [settings, toasts](const std::string& text) {
    set_runtime_path(settings, toasts, std::string(trim_unicode(text)));
  });
  on_clicked(choose, [settings, toasts, entry, choose] {
    // The dialog may answer after the window has closed: its answer owns what it changes.
    file_dialog_open(choose, "Choose Wexmoor",
                     [settings, toasts = Ref(toasts), entry = Ref(entry)](std::optional<std::string> path) {
                       if (!path) return;  // dismissed, failed, or not a local file
                       // Setting the text does not fire the entry's "apply".
                       gtk_editable_set_text(GTK_EDITABLE(entry.get()), path->c_str());
                       set_runtime_path(settings, toasts, *path);
                     });
  });
  return entry;
}

// The runners Pommel installed, listed once: picking one fills the path
// entry (a sibling in the group) and uses it.
GtkWidget* runner_row(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts,
                      GtkWidget* entry, std::vector<Runner> runners) {
  std::vector<std::string> entries{"Choose one"};
  guint selected = 0;
  for (size_t i = 0; i < runners.size(); ++i) {
    const Runner& runner = runners[i];
    entries.push_back(runner.from_flatpak ? fmt::format("{} · Pommel Flatpak", runner.label) : runner.label);
    if (selected == 0 && runner.executable.native() == initial.wexmoor) selected = static_cast<guint>(i + 1);
  }
  GtkWidget* row = combo_row_new("Wexmoor from Pommel", "A runner Pommel installed", entries, selected);
  on_selected(row, [settings, toasts, entry, runners = std::move(runners)](guint index) {
    if (index == 0 || index > runners.size()) return;  // "Choose one", or none chosen
    const std::string path = display(runners[index - 1].executable);
    gtk_editable_set_text(GTK_EDITABLE(entry), path.c_str());
    set_runtime_path(settings, toasts, path);
  });
  return row;
}

// Follows one Wexmoor download: the row's subtitle shows its progress, and
// the buttons come back, with the outcome, at the first final result only.
struct DownloadPoll {
  Ref<GtkWidget> row, bar;
  std::optional<std::pair<Ref<GtkWidget>, Ref<GtkWidget>>> buttons;

  void apply(WorkerMessage<Path>& message) {
    if (const auto* progress = message.as_progress()) {
      set_subtitle(row, progress->text);
      if (progress->fraction) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar.get()), *progress->fraction);
      else gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar.get()));
      return;
    }
    gtk_widget_set_visible(bar, FALSE);
    if (!buttons) return;
    gtk_widget_set_sensitive(buttons->first, TRUE);
    gtk_widget_set_sensitive(buttons->second, TRUE);
    buttons.reset();
    // The settings stay as they are: the new copy is used while the path is blank.
    const Result<Path>& result = message.as_finished()->result;
    set_subtitle(row, result ? fmt::format("Ready at {}", display(*result)) : result.error().message);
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

// Installs the desktop entries and makes Quillet Studio the links' handler
// on a job of its own (xdg-mime is run and waited for), then tells the outcome.
void on_use_links_clicked(GtkWidget* button, GtkWidget* row, AdwToastOverlay* toasts) {
  gtk_widget_set_sensitive(button, FALSE);
  auto job = start_job<void>([](const ProgressFn&) { return install_desktop_entries(true); });
  auto apply = [button = Ref(button), row = Ref(row), toasts = Ref(toasts)](WorkerMessage<void>& message) {
    const auto* finished = message.as_finished();
    if (!finished) return;
    gtk_widget_set_sensitive(button, TRUE);
    if (!finished->result) {
      show_toast(toasts, finished->result.error().message);
      return;
    }
    set_subtitle(row, kLinksOpenHere);
    show_toast(toasts, "Studio links now open with Quillet Studio");
  };
  follow_job<WorkerMessage<void>>(std::move(job), std::move(apply));
}

GtkWidget* link_row(AdwToastOverlay* toasts, bool flatpak) {
  constexpr const char* title = "Open Studio links with Quillet Studio";
  if (flatpak) {
    // The sandbox cannot change the host's handlers; the user can.
    const auto schemes = link_schemes();
    GtkWidget* row = plain_row_new(
        title, fmt::format("Run on the host: xdg-mime default {}.desktop {} {}", link_handler_id(Edition::Studio),
                           schemes[0], schemes[1]));
    action_row_set_subtitle_selectable(row, true);
    return row;
  }
  GtkWidget* row = plain_row_new(title, "");
  // Asking xdg-mime takes a good part of a second: the answer fills the
  // subtitle when it comes, so that building the window does not wait. A
  // click on the button that has already succeeded is not overwritten.
  auto query = start_job<bool>([](const ProgressFn&) -> Result<bool> { return is_default_link_handler(); });
  follow_job<WorkerMessage<bool>>(std::move(query), [row = Ref(row)](WorkerMessage<bool>& message) {
    const auto* finished = message.as_finished();
    if (!finished || !text_of(adw_action_row_get_subtitle(ADW_ACTION_ROW(row.get()))).empty()) return;
    const bool ours = finished->result && *finished->result;
    set_subtitle(row, ours ? kLinksOpenHere
                           : "Another program opens them now; Studio's browser login needs Quillet Studio");
  });
  GtkWidget* button = make_button("Use Quillet Studio");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
  on_clicked(button, [button, row, toasts] { on_use_links_clicked(button, row, toasts); });
  return row;
}

GtkWidget* switch_row(const SharedSettings& settings, const Config& initial, const char* title,
                      const char* subtitle, bool Config::*field) {
  GtkWidget* row = switch_row_new(title, subtitle);
  switch_row_set_active(row, initial.*field);
  on_toggled(row, [settings, field](bool on) { write_setting(settings, [&](Config& c) { c.*field = on; }); });
  return row;
}

// "Wexmoor's own" stores nothing, so Wexmoor picks; the modes follow. Only
// a stored text that is exactly a mode selects it.
GtkWidget* presentation_row(const SharedSettings& settings, const Config& initial) {
  std::vector<std::string> entries{"Wexmoor's own"};
  guint selected = 0;
  for (size_t i = 0; i < PRESENTATION_MODES.size(); ++i) {
    entries.emplace_back(PRESENTATION_MODES[i]);
    if (initial.presentation == PRESENTATION_MODES[i]) selected = static_cast<guint>(i + 1);
  }
  GtkWidget* row = combo_row_new("Presentation", "WEXMOOR_METAL_PRESENTATION_MODE", entries, selected);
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
  // whether it names a file.
  write_setting(settings, [&](Config& c) { c.wexmoor = path; });
  const auto runtime = locate_runtime(settings.get());
  show_toast(toasts, runtime ? fmt::format("Using {}", display(*runtime)) : "That file does not exist");
}

GtkWidget* build_studio_settings_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  const Config initial = settings.copy();
  // Asked once: the page is not rebuilt when the sandbox or the runners change.
  const bool flatpak = in_flatpak();
  GtkWidget* page = adw_preferences_page_new();

  GtkWidget* wexmoor = group_new("Wexmoor", "Any build you like, inside the Flatpak too, as long as it runs there");
  GtkWidget* path = path_row(settings, initial, toasts, flatpak);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), path);
  if (std::vector<Runner> runners = list_runners(); !runners.empty())
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor),
                              runner_row(settings, initial, toasts, path, std::move(runners)));
  if (!flatpak) adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), download_row());
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), link_row(toasts, flatpak));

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
