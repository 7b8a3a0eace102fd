#include "ui/preference_rows.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "ui/outside_text.h"

namespace quillet::ui {

void write_setting(SharedSettings settings, const std::function<void(Config&)>& change) {
  (void)settings.change(change);
}

Status save_setting(SharedSettings settings, const std::function<void(Config&)>& change) {
  return settings.change(change);
}

void show_setting(GtkWidget* widget, const SharedSettings& settings, std::function<void(const Config&)> show) {
  show_setting(widget, settings, [show = std::move(show)](const Config& record, const Config&) { show(record); });
}

namespace {

// Removes the view `id` once `widget` is gone.
void bind_view(GtkWidget* widget, const SharedSettings& settings, SharedSettings::ViewId id) {
  struct Binding {
    SharedSettings settings;
    SharedSettings::ViewId id;
  };
  auto* binding = new Binding{settings, id};
  g_object_weak_ref(
      G_OBJECT(widget),
      +[](gpointer data, GObject*) {
        std::unique_ptr<Binding> binding(static_cast<Binding*>(data));
        binding->settings.remove_view(binding->id);
      },
      binding);
}

}  // namespace

void show_setting(GtkWidget* widget, const SharedSettings& settings, SharedSettings::View show) {
  SharedSettings shared = settings;
  bind_view(widget, settings, shared.add_view(std::move(show)));
}

void follow_setting(GtkWidget* widget, const SharedSettings& settings, std::function<void(const Config&)> show) {
  SharedSettings shared = settings;
  bind_view(widget, settings, shared.add_follower(std::move(show)));
}

namespace {

// Set on a control while the change it reports is a set-back one.
constexpr const char* kSetBackKey = "quillet-set-back";

// Sets the control with `set` as a set-back change; `shown` reads what it shows.
template <typename Shown, typename Set>
void set_back(GtkWidget* control, Shown shown, Set set) {
  const auto before = shown();
  g_object_set_data(G_OBJECT(control), kSetBackKey, GINT_TO_POINTER(1));
  set();
  // Unchanged (the value was shown already, or beyond the control's range):
  // no report is coming.
  if (shown() == before) g_object_set_data(G_OBJECT(control), kSetBackKey, nullptr);
}

}  // namespace

void set_back_active(GtkWidget* control, bool on) {
  if (GTK_IS_SWITCH(control))
    set_back(control, [control] { return gtk_switch_get_active(GTK_SWITCH(control)) != FALSE; },
             [control, on] { gtk_switch_set_active(GTK_SWITCH(control), on); });
  else
    set_back(control, [control] { return switch_row_get_active(control); },
             [control, on] { switch_row_set_active(control, on); });
}

void set_back_value(GtkWidget* control, double value) {
  if (GTK_IS_SPIN_BUTTON(control))
    set_back(control, [control] { return gtk_spin_button_get_value(GTK_SPIN_BUTTON(control)); },
             [control, value] { gtk_spin_button_set_value(GTK_SPIN_BUTTON(control), value); });
  else
    set_back(control, [control] { return spin_row_get_value(control); },
             [control, value] { spin_row_set_value(control, value); });
}

void set_back_selected(GtkWidget* row, guint index) {
  set_back(row, [row] { return adw_combo_row_get_selected(ADW_COMBO_ROW(row)); },
           [row, index] { adw_combo_row_set_selected(ADW_COMBO_ROW(row), index); });
}

bool reported_set_back(GtkWidget* control) {
  if (!g_object_get_data(G_OBJECT(control), kSetBackKey)) return false;
  g_object_set_data(G_OBJECT(control), kSetBackKey, nullptr);
  return true;
}

void show_entry_setting(GtkWidget* entry, const SharedSettings& settings,
                        std::function<std::string(const Config&)> stored) {
  show_setting(entry, settings, [entry, stored = std::move(stored)](const Config& record, const Config& was) {
    const std::string text = stored(record);
    if (stored(was) == text) return;  // what is typed stays
    if (trim_unicode(entry_row_value(entry)) != text) entry_row_show_text(entry, text);
  });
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
  set_row_subtitle(row, subtitle);
  return row;
}

GtkWidget* icon_button_new(const char* icon, const char* tooltip, const std::string& label) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "flat");
  // Set while the button is hidden: on a shown widget, setting a tooltip
  // asks the display where the pointer is, a round trip to the server for
  // each of the rows a list view makes at once.
  gtk_widget_set_visible(button, FALSE);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_visible(button, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
  return button;
}

namespace {

// The entry of the first runner whose executable is `configured`; "Choose
// one" (0) when none is.
guint runner_entry(const std::vector<Runner>& runners, const std::string& configured) {
  for (size_t i = 0; i < runners.size(); ++i)
    if (display(runners[i].executable) == configured) return static_cast<guint>(i + 1);
  return 0;
}

}  // namespace

GtkWidget* runner_row_new(const SharedSettings& settings, std::vector<Runner> runners,
                          std::function<void(const std::string& path)> chosen) {
  std::vector<std::string> entries{"Choose one"};
  // A runner's name is Pommel's, from its folder.
  for (const Runner& runner : runners)
    entries.push_back(runner.from_flatpak ? fmt::format("{} · Pommel Flatpak", shown_text(runner.label))
                                          : shown_text(runner.label));
  auto listed = std::make_shared<const std::vector<Runner>>(std::move(runners));
  GtkWidget* row = combo_row_new("Wexmoor from Pommel", "A runner Pommel installed", entries,
                                 runner_entry(*listed, settings.get().wexmoor));
  on_selected(row, [listed, chosen = std::move(chosen)](guint index) {
    if (index == 0 || index > listed->size()) return;  // "Choose one", or none chosen
    chosen(display((*listed)[index - 1].executable));
  });
  show_setting(row, settings, [row, listed](const Config& config) {
    set_back_selected(row, runner_entry(*listed, config.wexmoor));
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

namespace {

// What the program last gave an entry row when the field shows it other
// than as it is: the text, and what the field shows of it.
struct GivenText {
  std::string whole, shown;
};

constexpr const char* kGivenKey = "quillet-given-text";

// Sets the field to `text` as editable_text shows it, and keeps the text
// while that differs from it.
void give_text(GtkWidget* row, std::string_view text) {
  std::string shown = editable_text(text);
  gtk_editable_set_text(GTK_EDITABLE(row), shown.c_str());
  GivenText* given = shown == text ? nullptr : new GivenText{std::string(text), std::move(shown)};
  g_object_set_data_full(G_OBJECT(row), kGivenKey, given,
                         +[](gpointer data) { delete static_cast<GivenText*>(data); });
}

// The entry row's apply button, which libadwaita makes without a name.
GtkWidget* apply_button_of(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_BUTTON(child) && g_strcmp0(gtk_widget_get_tooltip_text(child), "Apply") == 0) return child;
    if (GtkWidget* found = apply_button_of(child)) return found;
  }
  return nullptr;
}

}  // namespace

GtkWidget* entry_row_new(const char* title, std::string_view text) {
  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  // The text first: text set before the apply button is on does not show it.
  give_text(row, text);
  adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), TRUE);
  // The apply button is an icon with a tooltip: without a name of its own a
  // screen reader would call it by its icon's type.
  if (GtkWidget* apply = apply_button_of(row))
    gtk_accessible_update_property(GTK_ACCESSIBLE(apply), GTK_ACCESSIBLE_PROPERTY_LABEL, "Apply", -1);
  return row;
}

std::string entry_row_text(GtkWidget* row) { return text_of(gtk_editable_get_text(GTK_EDITABLE(row))); }

std::string entry_row_value(GtkWidget* row) {
  std::string text = entry_row_text(row);
  const auto* given = static_cast<const GivenText*>(g_object_get_data(G_OBJECT(row), kGivenKey));
  return given && text == given->shown ? given->whole : text;
}

void entry_row_show_text(GtkWidget* row, std::string_view text) {
  // The row offers to apply any text set while its apply button is on.
  adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), FALSE);
  give_text(row, text);
  adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), TRUE);
}

}  // namespace quillet::ui
