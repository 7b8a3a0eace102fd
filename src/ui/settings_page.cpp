// The player's Settings page: six groups of controls, each showing one field
// of the window's settings and writing it back, with the whole record saved,
// the moment the user changes it. What a control shows is what the record
// holds: a change that cannot be saved is taken back.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "launch/tables.h"
#include "net/endpoints.h"
#include "ui/pages.h"
#include "ui/preference_rows.h"
#include "ui/setting_values.h"
#include "ui/settings_groups.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// The plain groups show the record as it is when they are built (`initial`,
// read while the page is built, which writes nothing), before their
// handlers are connected, and follow the shared record from then on
// (show_setting): a change that could not be saved is taken back on every
// control.

// A switch row and the one field it shows and writes.
struct SwitchField {
  const char* title;
  const char* subtitle;  // null: none
  bool& (*field)(Config&);
};

GtkWidget* add_switch(GtkWidget* group, const SharedSettings& settings, const Config& initial,
                      const SwitchField& row) {
  GtkWidget* widget = switch_row_new(row.title, row.subtitle);
  // The accessor also reads: the records it is given here are never written.
  switch_row_set_active(widget, row.field(const_cast<Config&>(initial)));
  show_setting(widget, settings, [widget, field = row.field](const Config& config) {
    set_back_active(widget, field(const_cast<Config&>(config)));
  });
  on_toggled(widget, [settings, field = row.field](bool on) {
    write_setting(settings, [&](Config& config) { field(config) = on; });
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), widget);
  return widget;
}

void add_switches(GtkWidget* group, const SharedSettings& settings, const Config& initial,
                  std::initializer_list<SwitchField> rows) {
  for (const SwitchField& row : rows) add_switch(group, settings, initial, row);
}

// Keeps a combo row, built showing the initial record, on entry
// `entry(record)` whenever the record is shown again.
template <typename Entry>
void show_selected(GtkWidget* row, const SharedSettings& settings, Entry entry) {
  show_setting(row, settings, [row, entry](const Config& config) { set_back_selected(row, entry(config)); });
}

std::vector<std::string> quality_entries(const char* first) {
  std::vector<std::string> entries{first};
  for (int level = 1; level <= 10; ++level) entries.push_back(std::to_string(level));
  return entries;
}

GtkWidget* performance_group(const SharedSettings& settings, const Config& initial) {
  GtkWidget* group = group_new("Performance", nullptr);

  GtkWidget* frame_cap = spin_row_new_with_range("Frame cap", "9999 is uncapped; 0 keeps Roblox's own setting", 0,
                                                 9999, 1);
  spin_row_set_value(frame_cap, initial.frame_cap);
  show_setting(frame_cap, settings, [frame_cap](const Config& config) { set_back_value(frame_cap, config.frame_cap); });
  on_value(frame_cap, [settings](double value) {
    write_setting(settings, [&](Config& config) { config.frame_cap = frame_cap_from_value(value); });
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), frame_cap);

  GtkWidget* quality = combo_row_new("Graphics quality", "Set before every launch", quality_entries("Roblox's own"),
                                     initial.quality);
  show_selected(quality, settings, [](const Config& config) { return guint{config.quality}; });
  on_selected(quality, [settings](guint index) {
    if (index > 10) return;  // no entry chosen
    write_setting(settings, [&](Config& config) { config.quality = static_cast<uint8_t>(index); });
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), quality);

  const std::vector<std::string> modes(PRESENTATION_MODES.begin(), PRESENTATION_MODES.end());
  GtkWidget* presentation = combo_row_new("Presentation", "mailbox: no tearing; immediate: lowest latency", modes,
                                          static_cast<guint>(presentation_index(initial.presentation)));
  show_selected(presentation, settings,
                [](const Config& config) { return static_cast<guint>(presentation_index(config.presentation)); });
  on_selected(presentation, [settings](guint index) {
    if (index >= PRESENTATION_MODES.size()) return;
    write_setting(settings, [&](Config& config) { config.presentation = PRESENTATION_MODES[index]; });
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), presentation);

  add_switches(group, settings, initial,
               {{"VSync", "Caps frames to the monitor", [](Config& c) -> bool& { return c.vsync; }},
                {"GameMode", "Run through gamemoderun", [](Config& c) -> bool& { return c.gamemode; }},
                {"MangoHud", "Show the MangoHud overlay", [](Config& c) -> bool& { return c.mangohud; }}});
  return group;
}

GtkWidget* discord_group(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts) {
  GtkWidget* group = group_new("Discord", "Shows the game you are in on your Discord profile");
  add_switch(group, settings, initial,
             {"Show on Discord", nullptr, [](Config& c) -> bool& { return c.discord.enabled; }});

  GtkWidget* app_id = entry_row_new("Own application ID (optional)", initial.discord.app_id);
  show_entry_setting(app_id, settings, [](const Config& config) { return config.discord.app_id; });
  // The overlay is an ancestor of the page, so it outlives the row.
  on_apply(app_id, [settings, toasts](const std::string& text) {
    const Status saved = save_setting(
        settings, [&](Config& config) { config.discord.app_id = std::string(trim_unicode(text)); });
    if (saved) show_toast(toasts, "Saved; it takes effect on the next launch");
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), app_id);

  add_switches(group, settings, initial,
               {{"Show the game", "Name, creator and icon; off shows only Roblox",
                 [](Config& c) -> bool& { return c.discord.show_game; }},
                {"Game page button", nullptr, [](Config& c) -> bool& { return c.discord.buttons; }},
                {"Show the operating system", "Over Quillet's mark, such as \"Quillet on Fedora Linux\"",
                 [](Config& c) -> bool& { return c.discord.show_os; }},
                {"Let games set their status", "BloxstrapRPC messages from the game",
                 [](Config& c) -> bool& { return c.discord.game_status; }}});
  return group;
}

GtkWidget* region_group(const SharedSettings& settings, const Config& initial) {
  const std::string description = fmt::format(
      "Where the server you join is, for a few seconds over the game. Asks {} about the server's address; works "
      "with Quillet's own Wexmoor",
      production_host("geolocation"));
  GtkWidget* group = group_new("Server region", description.c_str());
  add_switch(group, settings, initial,
             {"Show the server's region", nullptr, [](Config& c) -> bool& { return c.region_badge; }});

  std::vector<std::string> labels;
  for (const OverlayPosition& position : OVERLAY_POSITIONS) labels.emplace_back(position.label);
  GtkWidget* position = combo_row_new("Position", nullptr, labels,
                                      static_cast<guint>(overlay_position_index(initial.region_position)));
  show_selected(position, settings, [](const Config& config) {
    return static_cast<guint>(overlay_position_index(config.region_position));
  });
  on_selected(position, [settings](guint index) {
    write_setting(settings, [&](Config& config) {
      config.region_position = index < OVERLAY_POSITIONS.size() ? OVERLAY_POSITIONS[index].key : "top";
    });
  });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), position);
  return group;
}

GtkWidget* machine_group(const SharedSettings& settings, const Config& initial, bool flatpak) {
  GtkWidget* group = group_new("This machine", nullptr);
  add_switch(group, settings, initial,
             {"NVIDIA only", "Keep Vulkan on the NVIDIA driver when it is installed",
              [](Config& c) -> bool& { return c.nvidia_only; }});
  // mpvpaper runs on the host, out of a Flatpak's reach.
  if (!flatpak)
    add_switch(group, settings, initial,
               {"Pause video wallpaper", "Through mpvpaper's pause list",
                [](Config& c) -> bool& { return c.pause_wallpaper; }});
  add_switches(group, settings, initial,
               {{"Control for copy and paste", "Ctrl+A/C/V/X/Z act as Command, as the Mac client expects",
                 [](Config& c) -> bool& { return c.control_edit_keys; }},
                {"Update Roblox automatically", "Check before every launch",
                 [](Config& c) -> bool& { return c.auto_update; }}});
  return group;
}

}  // namespace

GtkWidget* build_settings_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  // Every control starts from the record as it is now, then follows it.
  const Config& initial = settings.get();
  const bool flatpak = in_flatpak();
  GtkWidget* page = adw_preferences_page_new();
  for (GtkWidget* group : {performance_group(settings, initial), build_flags_group(settings, initial, toasts),
                           discord_group(settings, initial, toasts), region_group(settings, initial),
                           machine_group(settings, initial, flatpak),
                           build_wexmoor_group(settings, initial, toasts, flatpak)})
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  return page;
}

}  // namespace quillet::ui
