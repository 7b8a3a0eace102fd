// The FastFlags group of the player's Settings page: one row per FastFlag the
// program knows, a switch that puts the flag into the record's `flags` or
// takes it out, for whole-number flags a value field, and the Fast preset
// button, which turns on the flags that have a fast value with that value.
// Every row shows what the record holds: a change that cannot be saved is
// taken back.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fast_flags.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/setting_values.h"
#include "ui/settings_groups.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// One row as the Fast preset button and the row's view see it. Borrowed
// references: the switch and the field live in the row, which lives as long
// as the group.
struct FlagRow {
  const FlagPreset* preset;
  GtkWidget* toggle;
  GtkWidget* field;  // null for an on/off flag
};

std::optional<double> field_value(GtkWidget* field) {
  if (!field) return std::nullopt;
  return gtk_spin_button_get_value(GTK_SPIN_BUTTON(field));
}

// Puts the row's value (on) into `flags`, or takes the flag out (off), and
// saves the whole record.
void write_flag_row(const SharedSettings& settings, std::string_view name, bool on, GtkWidget* field) {
  write_setting(settings, [&](Config& config) {
    if (on) config.flags[std::string(name)] = flag_value_to_store(field_value(field));
    else config.flags.erase(std::string(name));
  });
}

// Sets the row back to what `flags` hold: the switch is on while the flag is
// stored, and the field, editable only then, shows the stored value. The
// field of a flag that is not stored keeps what it shows, the value its
// switch would store.
void show_flag_row(const FlagRow& row, const FlagMap& flags) {
  const bool on = flags.contains(std::string(row.preset->name));
  if (row.field && on) set_back_value(row.field, flag_field_value(flags, *row.preset));
  set_back_active(row.toggle, on);
  if (row.field) gtk_widget_set_sensitive(row.field, on);
}

FlagRow add_flag_row(GtkWidget* group, const SharedSettings& settings, const FlagMap& flags,
                     const FlagPreset& preset) {
  const std::string name(preset.name);
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), std::string(preset.label).c_str());
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), std::string(preset.description).c_str());
  gtk_widget_set_tooltip_text(row, name.c_str());

  GtkWidget* toggle = gtk_switch_new();
  gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
  switch_keep_heard_as_shown(toggle);
  gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(preset.label).c_str(), -1);
  GtkWidget* field = nullptr;
  if (preset.integer) {
    field = gtk_spin_button_new_with_range(0, 100000, 1);
    gtk_widget_set_valign(field, GTK_ALIGN_CENTER);
    // Also for a flag that is not stored: what its switch would store.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(field), flag_field_value(flags, preset));
    gtk_accessible_update_property(GTK_ACCESSIBLE(field), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(preset.label).c_str(), -1);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), field);
  }
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), toggle);
  gtk_switch_set_active(GTK_SWITCH(toggle), flags.contains(name));
  if (field) gtk_widget_set_sensitive(field, flags.contains(name));
  const FlagRow shown{&preset, toggle, field};
  // The switch and the field live in the row: the view may borrow them.
  show_setting(row, settings, [shown](const Config& config) { show_flag_row(shown, config.flags); });

  // The switch and the field are siblings in the row: each handler may
  // borrow the other.
  on<void(GObject*, GParamSpec*)>(toggle, "notify::active", [settings, name, field](GObject* self, GParamSpec*) {
    if (reported_set_back(GTK_WIDGET(self))) return;
    const bool on = gtk_switch_get_active(GTK_SWITCH(self));
    if (field) gtk_widget_set_sensitive(field, on);
    write_flag_row(settings, name, on, field);
  });
  if (field)
    on<void(GtkSpinButton*)>(field, "value-changed", [settings, name, toggle](GtkSpinButton* self) {
      if (reported_set_back(GTK_WIDGET(self))) return;
      // While the switch is off the value stays in the field only.
      if (gtk_switch_get_active(GTK_SWITCH(toggle))) write_flag_row(settings, name, true, GTK_WIDGET(self));
    });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
  return shown;
}

// Turns on every flag that has a fast value, with that value, in one save:
// the preset is stored whole or not at all, and the toast says so only once
// it is. What the file holds now decides: one that holds the preset already
// is not written (a stored 1.5 is not the fast 1, so it is), one that is
// gone holds none, and gets the record whole.
void on_fast_preset_clicked(SharedSettings settings, const std::vector<FlagRow>& rows, AdwToastOverlay* toasts) {
  FlagMap fast;
  for (const FlagRow& row : rows)
    if (row.preset->fast_value)
      fast[std::string(row.preset->name)] =
          flag_value_to_store(row.field ? std::optional<double>(static_cast<double>(*row.preset->fast_value))
                                        : std::nullopt);
  const Status saved = settings.change_if_needed([&](Config& config) {
    bool changed = false;
    for (const auto& [name, value] : fast) {
      const auto stored = config.flags.find(name);
      if (stored != config.flags.end() && flag_value_matches(stored->second, value)) continue;
      config.flags.insert_or_assign(name, value);
      changed = true;
    }
    return changed;
  });
  if (!saved) return;  // taken back; the window says why
  // The rows follow what is stored now.
  for (const FlagRow& row : rows)
    if (row.preset->fast_value) show_flag_row(row, settings.get().flags);
  show_toast(toasts, "Anti-aliasing and grass turned off");
}

}  // namespace

GtkWidget* build_flags_group(const SharedSettings& settings, const Config& initial, AdwToastOverlay* toasts) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "FastFlags");
  adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group),
                                        "Only Roblox's allowlist; the client ignores anything else");
  GtkWidget* preset = make_button("Fast preset");
  gtk_widget_set_valign(preset, GTK_ALIGN_CENTER);
  adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(group), preset);

  auto rows = std::make_shared<std::vector<FlagRow>>();
  for (const FlagPreset& flag : FLAG_PRESETS) rows->push_back(add_flag_row(group, settings, initial.flags, flag));
  // The rows and the overlay outlive the button (same group; an ancestor).
  on_clicked(preset, [settings, rows, toasts] { on_fast_preset_clicked(settings, *rows, toasts); });
  return group;
}

}  // namespace quillet::ui
