#include "ui/preference_rows.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

namespace quillet::ui {

void write_setting(SharedSettings settings, const std::function<void(Config&)>& change) {
  (void)settings.change(change);
}

Status save_setting(SharedSettings settings, const std::function<void(Config&)>& change) {
  return settings.change(change);
}

void show_setting(GtkWidget* widget, const SharedSettings& settings, std::function<void(const Config&)> show) {
  struct Binding {
    SharedSettings settings;
    SharedSettings::ViewId id;
  };
  SharedSettings shared = settings;
  auto* binding = new Binding{settings, shared.add_view(std::move(show))};
  g_object_weak_ref(
      G_OBJECT(widget),
      +[](gpointer data, GObject*) {
        std::unique_ptr<Binding> binding(static_cast<Binding*>(data));
        binding->settings.remove_view(binding->id);
      },
      binding);
}

std::string save_failed_text(const Error& error) {
  return fmt::format("Could not save the settings: {}", error.message);
}

GtkWidget* group_new(const char* title, const char* description) {
  // A group reads both as markup, and has no switch for it.
  GtkWidget* group = adw_preferences_group_new();
  if (title) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), escape_markup(title).c_str());
  if (description)
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), escape_markup(description).c_str());
  return group;
}

GtkWidget* plain_row_new(const char* title, const std::string& subtitle) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  return row;
}

GtkWidget* icon_button_new(const char* icon, const char* tooltip, const std::string& label) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
  return button;
}

GtkWidget* runner_row_new(std::vector<Runner> runners, const std::string& configured,
                          std::function<void(const std::string& path)> chosen) {
  std::vector<std::string> entries{"Choose one"};
  guint selected = 0;
  for (size_t i = 0; i < runners.size(); ++i) {
    const Runner& runner = runners[i];
    entries.push_back(runner.from_flatpak ? fmt::format("{} · Pommel Flatpak", runner.label) : runner.label);
    if (selected == 0 && display(runner.executable) == configured) selected = static_cast<guint>(i + 1);
  }
  GtkWidget* row = combo_row_new("Wexmoor from Pommel", "A runner Pommel installed", entries, selected);
  on_selected(row, [runners = std::move(runners), chosen = std::move(chosen)](guint index) {
    if (index == 0 || index > runners.size()) return;  // "Choose one", or none chosen
    chosen(display(runners[index - 1].executable));
  });
  return row;
}

GtkWidget* combo_row_new(const char* title, const char* subtitle, std::span<const std::string> entries,
                         guint selected) {
  std::vector<const char*> texts;
  for (const std::string& entry : entries) texts.push_back(entry.c_str());
  texts.push_back(nullptr);
  GtkStringList* model = gtk_string_list_new(texts.data());
  GtkWidget* row = adw_combo_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  if (subtitle) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(model));
  g_object_unref(model);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected);
  return row;
}

GtkWidget* entry_row_new(const char* title, std::string_view text) {
  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  // The text first: text set before the apply button is on does not show it.
  gtk_editable_set_text(GTK_EDITABLE(row), std::string(text).c_str());
  adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), TRUE);
  return row;
}

std::string entry_row_text(GtkWidget* row) { return text_of(gtk_editable_get_text(GTK_EDITABLE(row))); }

}  // namespace quillet::ui
