// The assistant's advanced page: three Wexmoor switches that write the
// settings file's extra_env at once, the settings file's place with "Edit",
// and the strict check of the settings file that the navigation also runs.
//
// The switches never write over a file that cannot be read, and each change
// is made to what the file holds, so that what the user wrote there by hand
// stays.
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/paths.h"
#include "launch/tables.h"
#include "ui/compat.h"
#include "ui/outside_text.h"
#include "ui/preference_rows.h"
#include "ui/setup_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {

const std::array<AdvancedSwitch, 3> ADVANCED_SWITCHES = {{
    {"WEXMOOR_PLAIN_CTRL_CLICK", "1", "Control-click is a left click",
     "For games where Control crouches. Otherwise a left click made while holding Control is a right click, as on "
     "a Mac"},
    {"WEXMOOR_CONFINE_POINTER", "1", "Keep the pointer in the window",
     "The pointer cannot leave the window that has focus"},
    {"WEXMOOR_DECORATIONS", "server", "Desktop's title bar",
     "The desktop draws the window's title bar, instead of Wexmoor's Mac-style one"},
}};

namespace {

bool is_on(const Config& config, const AdvancedSwitch& entry) {
  const auto found = config.extra_env.find(std::string(entry.variable));
  return found != config.extra_env.end() && found->second == entry.value;
}

struct AdvancedState {
  SharedSettings settings;
  AdvancedControls controls;
};

void on_advanced_switch_toggled(bool on, const AdvancedSwitch& entry, AdvancedState& state) {
  // Also what happens when the check sets the switch from the settings.
  if (on == is_on(state.settings.get(), entry)) return;
  // Made to what the file holds now, as every change is: a change made to
  // it by hand stays.
  const Status saved = state.settings.change(
      [&](Config& config) {
        if (on) config.extra_env[std::string(entry.variable)] = std::string(entry.value);
        else config.extra_env.erase(std::string(entry.variable));
      },
      SharedSettings::Failures::Caller);
  // A change taken back has been shown (the switch set back), and so has
  // the file's record when it was taken over.
  if (saved) show_advanced_settings(state.controls, state.settings.get());
  else if (!state.settings.unreadable()) set_label_text(state.controls.message, save_failed_text(saved.error()));
}

void on_edit_settings_clicked(GtkWidget* button, AdvancedState& state) {
  const Path path = config_path();
  struct stat info;
  // A file that is not there yet is made from the assistant's settings.
  if (::stat(path.c_str(), &info) != 0) {
    if (auto saved = state.settings.change([](Config&) {}, SharedSettings::Failures::Caller); !saved) {
      set_label_text(state.controls.message, save_failed_text(saved.error()));
      return;
    }
  }
  file_launcher_launch(path.native(), button, true,
                       [message = Ref(state.controls.message)](std::optional<LaunchFailure> failure) {
                         if (failure && !failure->dismissed)
                           set_label_text(message,
                                          fmt::format("Could not open the settings file: {}", failure->message));
                       });
}

}  // namespace

void show_advanced_settings(const AdvancedControls& controls, const Config& config) {
  // extra_env keeps its keys in order.
  std::vector<std::string_view> refused;
  for (const auto& [name, value] : config.extra_env)
    if (!is_safe_extra_env(name)) refused.push_back(name);
  set_label_text(controls.message,
                 refused.empty() ? std::string()
                                 : fmt::format("Roblox will not open while the settings file has {}: Quillet does not "
                                               "pass on what can load code into Roblox, or Wexmoor settings that are "
                                               "its own to set.",
                                               fmt::join(refused, ", ")));
  for (size_t i = 0; i < ADVANCED_SWITCHES.size(); ++i)
    switch_row_set_active(controls.switches[i], is_on(config, ADVANCED_SWITCHES[i]));
}

bool check_advanced_settings(const AdvancedControls& controls, SharedSettings settings) {
  // Read once; a file that still holds what the record was read from or
  // saved as is not parsed: reading a file of megabytes costs more than a
  // page change may.
  if (const auto why = settings.reread(SharedSettings::Reread::TakeOver)) {
    set_label_text(controls.message, unreadable_settings_text(*why));
    return false;
  }
  show_advanced_settings(controls, settings.get());
  return true;
}

AdvancedPage build_advanced_page(const SharedSettings& settings) {
  PageBox box = page_box("Advanced",
                         "Optional. Wexmoor settings that stay off unless asked for. They are environment variables "
                         "in Quillet's settings file, under extra_env, where you can also write any other Wexmoor "
                         "allows. They take effect the next time Roblox opens.");
  GtkWidget* group = adw_preferences_group_new();
  AdvancedControls controls{};
  for (size_t i = 0; i < ADVANCED_SWITCHES.size(); ++i) {
    const AdvancedSwitch& entry = ADVANCED_SWITCHES[i];
    controls.switches[i] = switch_row_new(std::string(entry.title).c_str(), std::string(entry.subtitle).c_str());
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), controls.switches[i]);
  }

  GtkWidget* file_row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(file_row), FALSE);  // the path is shown as it is
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(file_row), "Settings file");
  set_row_subtitle(file_row, display(config_path()));
  action_row_set_subtitle_selectable(file_row, true);
  GtkWidget* edit = make_button("Edit");
  gtk_widget_set_valign(edit, GTK_ALIGN_CENTER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(edit), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 "Opens the settings file in an app you choose", -1);
  adw_action_row_add_suffix(ADW_ACTION_ROW(file_row), edit);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), file_row);

  controls.message = make_label("", {"error"});
  gtk_label_set_wrap(GTK_LABEL(controls.message), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(controls.message), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(controls.message), 0);
  gtk_box_append(GTK_BOX(box.content), group);
  gtk_box_append(GTK_BOX(box.content), controls.message);
  // The record was read from the file moments ago, when the assistant
  // opened: what the check would show of it, or why it stands in for a file
  // that cannot be read. Set before the switches' handlers are.
  if (const auto& why = settings.unreadable()) set_label_text(controls.message, unreadable_settings_text(*why));
  else show_advanced_settings(controls, settings.get());

  // The handlers share the page's state; it holds no reference to a widget.
  auto state = std::make_shared<AdvancedState>(AdvancedState{settings, controls});
  // The page shows the record whenever it is taken back or taken over (a
  // choice on another page, or a download's poll, made over a file changed
  // meanwhile), or why the file cannot be read.
  show_setting(controls.message, settings, [weak = std::weak_ptr<AdvancedState>(state)](const Config& config) {
    const std::shared_ptr<AdvancedState> page = weak.lock();
    if (!page) return;
    show_advanced_settings(page->controls, config);
    if (const auto& why = page->settings.unreadable())
      set_label_text(page->controls.message, unreadable_settings_text(*why));
  });
  for (size_t i = 0; i < ADVANCED_SWITCHES.size(); ++i) {
    GtkWidget* row = controls.switches[i];
    on_toggled(row, [i, state](bool on) { on_advanced_switch_toggled(on, ADVANCED_SWITCHES[i], *state); });
  }
  on_clicked(edit, [edit, state] { on_edit_settings_clicked(edit, *state); });
  return {box.page, controls};
}

}  // namespace quillet::ui
