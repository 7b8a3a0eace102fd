// The Studio window's Settings page: which Wexmoor to use (a typed or chosen
// path, or a runner Pommel installed), a download of Wexmoor into our own
// folder, the handler of Studio's links, and the options a Studio launch
// turns into Wexmoor's environment. Unlike the player, Studio may use any
// Wexmoor inside a Flatpak too; only the download and the wallpaper switch
// are left out there.
#include <memory>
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
#include "ui/studio_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

constexpr const char* kHandlerNow = "Quillet Studio opens them now";

// The presentation modes in the combo's order; the first stores nothing
// (Wexmoor picks).
constexpr const char* kPresentationModes[] = {"", "mailbox", "immediate", "fifo", "fifo_relaxed"};

GtkWidget* make_group(const char* title, const char* description) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
  if (description) adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), description);
  return group;
}

// An action row whose title and subtitle are shown as they are.
GtkWidget* make_plain_row(const char* title, const std::string& subtitle) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  return row;
}

void set_subtitle(GtkWidget* row, const std::string& text) {
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), text.c_str());
}

// The path entry and the choose button beside it. The entry's text shows
// what was last typed, chosen or picked.
GtkWidget* make_path_row(const SharedSettings& settings, const WeakRef<AdwToastOverlay>& toasts, bool flatpak) {
  GtkWidget* entry = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(entry),
                                flatpak ? "Wexmoor binary (blank: the one the Flatpak comes with)"
                                        : "Wexmoor binary (blank: Quillet Studio's own, then PATH)");
  gtk_editable_set_text(GTK_EDITABLE(entry), settings.get().wexmoor.c_str());
  adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(entry), TRUE);

  GtkWidget* choose = gtk_button_new_from_icon_name("document-open-symbolic");
  gtk_widget_set_valign(choose, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(choose, "flat");
  gtk_widget_set_tooltip_text(choose, "Choose a Wexmoor binary");
  gtk_accessible_update_property(GTK_ACCESSIBLE(choose), GTK_ACCESSIBLE_PROPERTY_LABEL, "Choose a Wexmoor binary",
                                 -1);
  adw_entry_row_add_suffix(ADW_ENTRY_ROW(entry), choose);

  on<void(AdwEntryRow*)>(entry, "apply", [settings, toasts](AdwEntryRow* row) {
    // The entry keeps the text as typed; the setting does not keep the blanks.
    const std::string text = text_of(gtk_editable_get_text(GTK_EDITABLE(row)));
    if (auto overlay = toasts.get()) set_runtime_path(settings, overlay, std::string(trim_unicode(text)));
  });
  // The choose button lives inside the entry row: it holds the row weakly.
  on<void(GtkButton*)>(choose, "clicked", [settings, toasts, weak_entry = WeakRef(entry)](GtkButton* button) {
    file_dialog_open(GTK_WIDGET(button), "Choose Wexmoor",
                     [settings, toasts, weak_entry](std::optional<std::string> path) {
                       if (!path) return;
                       if (auto entry = weak_entry.get()) gtk_editable_set_text(GTK_EDITABLE(entry.get()), path->c_str());
                       if (auto overlay = toasts.get()) set_runtime_path(settings, overlay, *path);
                     });
  });
  return entry;
}

// The runners Pommel installed, when there are any: picking one fills the
// path entry and uses it.
GtkWidget* make_runner_row(const SharedSettings& settings, const WeakRef<AdwToastOverlay>& toasts, GtkWidget* entry,
                           std::vector<Runner> runners) {
  GtkStringList* labels = gtk_string_list_new(nullptr);
  gtk_string_list_append(labels, "Choose one");
  guint selected = 0;
  for (size_t i = 0; i < runners.size(); ++i) {
    const Runner& runner = runners[i];
    const std::string label = runner.from_flatpak ? fmt::format("{} · Pommel Flatpak", runner.label) : runner.label;
    gtk_string_list_append(labels, label.c_str());
    if (selected == 0 && runner.executable.native() == settings.get().wexmoor) selected = static_cast<guint>(i + 1);
  }
  GtkWidget* row = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Wexmoor from Pommel");
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), "A runner Pommel installed");
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(labels));
  g_object_unref(labels);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected);

  // The entry is a sibling row: a strong reference makes no cycle.
  on_notify(row, "selected", [settings, toasts, entry = Ref(entry), row, runners = std::move(runners)] {
    const guint index = adw_combo_row_get_selected(ADW_COMBO_ROW(row));
    if (index == 0 || index > runners.size()) return;
    const std::string path = display(runners[index - 1].executable);
    gtk_editable_set_text(GTK_EDITABLE(entry.get()), path.c_str());
    if (auto overlay = toasts.get()) set_runtime_path(settings, overlay, path);
  });
  return row;
}

// The download row's parts, as its two buttons' handlers hold them: the
// progress bar beside them strongly, the row and the buttons themselves
// weakly (each handler lives inside the row).
struct DownloadParts {
  Ref<GtkWidget> bar;
  WeakRef<GtkWidget> row, official, own;
};

// Follows one download; the buttons come back, and the row says how it
// ended, at the first final result only.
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
    for (GtkWidget* button : {buttons->first.get(), buttons->second.get()}) gtk_widget_set_sensitive(button, TRUE);
    buttons.reset();
    // The settings stay as they are: the new copy is used while the path is blank.
    const Result<Path>& result = message.as_finished()->result;
    set_subtitle(row, result ? fmt::format("Ready at {}", display(*result)) : result.error().message);
  }
};

void on_studio_download_runtime_clicked(const DownloadParts& parts, RuntimeSource source) {
  Ref<GtkWidget> row = parts.row.get(), official = parts.official.get(), own = parts.own.get();
  if (!row || !official || !own) return;
  gtk_widget_set_sensitive(official, FALSE);
  gtk_widget_set_sensitive(own, FALSE);
  auto [sender, receiver] = make_channel<WorkerMessage<Path>>();
  run_detached([sender = std::move(sender), source]() mutable { runtime_download_job(std::move(sender), source); });
  gtk_widget_set_visible(parts.bar, TRUE);
  auto poll = std::make_shared<DownloadPoll>(DownloadPoll{row, parts.bar, std::pair{official, own}});
  follow_job<WorkerMessage<Path>>(std::move(receiver), [poll](WorkerMessage<Path>& message) { poll->apply(message); });
}

GtkWidget* make_download_row() {
  GtkWidget* row =
      make_plain_row("Download Wexmoor", "Into Quillet Studio's own folder, used when the field above is blank");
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
  const DownloadParts parts{Ref(bar), WeakRef(row), WeakRef(official), WeakRef(own)};
  for (auto [button, source] : {std::pair{official, RuntimeSource::Official}, std::pair{own, RuntimeSource::OwnBuild}})
    on<void(GtkButton*)>(button, "clicked",
                         [parts, source](GtkButton*) { on_studio_download_runtime_clicked(parts, source); });
  return row;
}

GtkWidget* make_link_row(const WeakRef<AdwToastOverlay>& toasts, bool flatpak) {
  constexpr const char* title = "Open Studio links with Quillet Studio";
  if (flatpak) {
    // The sandbox cannot change the host's handlers: say what to run there.
    const auto schemes = link_schemes();
    GtkWidget* row = make_plain_row(
        title, fmt::format("Run on the host: xdg-mime default {}.desktop {} {}", link_handler_id(Edition::Studio),
                           schemes[0], schemes[1]));
    action_row_set_subtitle_selectable(row, true);
    return row;
  }
  GtkWidget* row = make_plain_row(
      title, is_default_link_handler() ? kHandlerNow
                                       : "Another program opens them now; Studio's browser login needs Quillet Studio");
  GtkWidget* use = make_button("Use Quillet Studio");
  gtk_widget_set_valign(use, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), use);
  on<void(GtkButton*)>(use, "clicked", [toasts, weak_row = WeakRef(row)](GtkButton*) {
    auto overlay = toasts.get();
    if (!overlay) return;
    if (auto installed = install_desktop_entries(true); !installed) {
      show_toast(overlay, installed.error().message);
      return;
    }
    if (auto row = weak_row.get()) set_subtitle(row, kHandlerNow);
    show_toast(overlay, "Studio links now open with Quillet Studio");
  });
  return row;
}

// A switch row for one setting: it starts with the stored value and writes
// only what the user changes.
GtkWidget* make_switch(const SharedSettings& settings, const char* title, const char* subtitle, bool Config::*field) {
  GtkWidget* row = switch_row_new(title, subtitle);
  switch_row_set_active(row, settings.get().*field);
  on_notify(row, "active", [settings, row, field] {
    (void)settings.change([&](Config& c) { c.*field = switch_row_get_active(row); });
  });
  return row;
}

GtkWidget* make_presentation_row(const SharedSettings& settings) {
  GtkStringList* entries = gtk_string_list_new(nullptr);
  gtk_string_list_append(entries, "Wexmoor's own");
  for (size_t i = 1; i < std::size(kPresentationModes); ++i) gtk_string_list_append(entries, kPresentationModes[i]);
  GtkWidget* row = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Presentation");
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), "WEXMOOR_METAL_PRESENTATION_MODE");
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(entries));
  g_object_unref(entries);
  // Only an exact match selects a mode; anything else shows Wexmoor's own.
  guint selected = 0;
  for (size_t i = 1; i < std::size(kPresentationModes); ++i)
    if (settings.get().presentation == kPresentationModes[i]) selected = static_cast<guint>(i);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected);
  on_notify(row, "selected", [settings, row] {
    const guint index = adw_combo_row_get_selected(ADW_COMBO_ROW(row));
    if (index >= std::size(kPresentationModes)) return;
    (void)settings.change([&](Config& c) { c.presentation = kPresentationModes[index]; });
  });
  return row;
}

}  // namespace

void set_runtime_path(const SharedSettings& settings, AdwToastOverlay* toasts, const std::string& path) {
  (void)settings.change([&](Config& c) { c.wexmoor = path; });
  const auto runtime = locate_runtime(settings.get());
  show_toast(toasts, runtime ? fmt::format("Using {}", display(*runtime)) : "That file does not exist");
}

GtkWidget* build_studio_settings_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  // Asked once: the page is not rebuilt when the sandbox or the runners change.
  const bool flatpak = in_flatpak();
  const WeakRef<AdwToastOverlay> weak_toasts(toasts);
  GtkWidget* page = adw_preferences_page_new();

  GtkWidget* wexmoor = make_group("Wexmoor", "Any build you like, inside the Flatpak too, as long as it runs there");
  GtkWidget* entry = make_path_row(settings, weak_toasts, flatpak);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), entry);
  if (std::vector<Runner> runners = list_runners(); !runners.empty())
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor),
                              make_runner_row(settings, weak_toasts, entry, std::move(runners)));
  if (!flatpak) adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), make_download_row());
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(wexmoor), make_link_row(weak_toasts, flatpak));

  GtkWidget* studio = make_group("Studio", nullptr);
  for (GtkWidget* row : {
           make_switch(settings, "Update Roblox Studio automatically",
                       "Check before opening it, unless one is already running", &Config::auto_update),
           make_switch(settings, "Control as Command", "Ctrl does what Command does on a Mac, as in Studio on Windows",
                       &Config::control_edit_keys),
           make_switch(settings, "VSync", "Off draws as fast as it can, which an editor rarely needs", &Config::vsync),
           make_presentation_row(settings),
           make_switch(settings, "GameMode", "Run through GameMode, for playtesting", &Config::gamemode),
           make_switch(settings, "MangoHud", "Show the MangoHud overlay", &Config::mangohud),
       })
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(studio), row);

  GtkWidget* machine = make_group("This machine", nullptr);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(machine),
                            make_switch(settings, "NVIDIA only", "Keep Vulkan on the NVIDIA driver when it is installed",
                                        &Config::nvidia_only));
  // The sandbox cannot reach mpvpaper's pause list.
  if (!flatpak)
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(machine),
                              make_switch(settings, "Pause video wallpaper",
                                          "Through mpvpaper's pause list, while Wexmoor runs", &Config::pause_wallpaper));

  for (GtkWidget* group : {wexmoor, studio, machine})
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  return page;
}

}  // namespace quillet::ui
