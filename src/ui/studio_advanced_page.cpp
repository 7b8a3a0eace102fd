// The Studio window's Advanced page: any FastFlag and any environment
// variable, passed to Studio and Wexmoor as given (nothing is compared with
// the player's allow-lists), Studio's extra launch arguments, and the folders
// Quillet Studio uses.
//
// Both maps are edited by one mechanism, the map editor: a group whose first
// row adds an entry, followed by one row per entry of the map, each with a
// remove button.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/map_entry.h"
#include "base/paths.h"
#include "base/shell_words.h"
#include "ui/app_hold.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/studio_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// One map shown in a group. The editor is owned by the handlers of widgets
// inside its group (and, while it runs, by a clipboard read, which holds the
// group too), so it borrows the group. It owns the rows of the last rebuild,
// which also keeps a row alive while its own remove handler runs.
struct MapEditor {
  GtkWidget* group;
  // The map's entries as (name, shown text), in key order.
  std::function<std::vector<std::pair<std::string, std::string>>()> entries;
  // Removes a name from the map and saves.
  std::function<void(const std::string&)> remove;
  std::vector<Ref<GtkWidget>> rows;
};

bool is_in_group(GtkWidget* row, GtkWidget* group) {
  return gtk_widget_get_parent(row) && gtk_widget_get_ancestor(row, ADW_TYPE_PREFERENCES_GROUP) == group;
}

// An action row showing user data as it is, the subtitle selectable.
GtkWidget* make_data_row(const std::string& title, const std::string& subtitle) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  action_row_set_subtitle_selectable(row, true);
  return row;
}

// Replaces the group's map rows by fresh ones for the map as it is now.
void rebuild_map_editor(MapEditor& editor) {
  GtkWidget* group = editor.group;
  for (const Ref<GtkWidget>& row : std::exchange(editor.rows, {}))
    if (is_in_group(row, group)) adw_preferences_group_remove(ADW_PREFERENCES_GROUP(group), row);

  for (auto& [name, shown] : editor.entries()) {
    GtkWidget* row = make_data_row(name, shown);
    GtkWidget* remove = icon_button_new("user-trash-symbolic", "Remove", fmt::format("Remove {}", name));
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), remove);
    // The button lives inside the row, inside the group: it borrows both.
    on_clicked(remove, [name = name, remove_entry = editor.remove, group, row] {
      remove_entry(name);
      // Only this row goes; the others stay as they are.
      if (is_in_group(row, group)) adw_preferences_group_remove(ADW_PREFERENCES_GROUP(group), row);
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    editor.rows.emplace_back(row);
  }
}

// Puts every flag of `flags` into the settings (a name already there takes
// the new value), saves, and shows the map again.
void merge_flags_and_save(const SharedSettings& settings, MapEditor& editor, const FlagMap& flags) {
  write_setting(settings, [&](Config& c) {
    for (const auto& [name, value] : flags) c.flags[name] = value;
  });
  rebuild_map_editor(editor);
}

// What the Paste JSON read owns: it may finish after the window has closed,
// and holds the application until the flags it read are saved.
struct PasteRequest {
  SharedSettings settings;
  std::shared_ptr<MapEditor> editor;
  Ref<GtkWidget> group;  // the editor's, kept while the read runs
  Ref<AdwToastOverlay> toasts;
  AppHold hold;
};

void on_clipboard_text(const PasteRequest& request, const std::string& text) {
  auto flags = parse_flag_object(text);
  if (!flags) {
    show_toast(request.toasts, fmt::format("Clipboard: {}", flags.error().message));
    return;
  }
  merge_flags_and_save(request.settings, *request.editor, *flags);
  show_toast(request.toasts, fmt::format("Added {} flags", flags->size()));
}

void on_paste_json_clicked(GtkWidget* button, PasteRequest request) {
  GdkClipboard* clipboard = gtk_widget_get_clipboard(button);
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PasteRequest> request(static_cast<PasteRequest*>(data));
        // A failed read, or no text at all, reads as the empty text.
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        const std::string read = text_of(text);
        g_free(text);
        on_clipboard_text(*request, read);
      },
      new PasteRequest(std::move(request)));
}

GtkWidget* build_flags_group(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* group = group_new(
      "FastFlags",
      "Any flag, written as given into Studio's ClientAppSettings.json before each launch; Studio reads it as it starts");
  GtkWidget* paste = make_button("Paste JSON", {"flat"});
  gtk_widget_set_valign(paste, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(paste, "Add every flag of a JSON list on the clipboard");
  adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(group), paste);
  GtkWidget* add = entry_row_new("Add a flag: Name=Value", "");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), add);

  auto editor = std::make_shared<MapEditor>(MapEditor{
      group,
      [settings] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [name, value] : settings.get().flags) out.emplace_back(name, flag_value_text(value));
        return out;
      },
      [settings](const std::string& name) { write_setting(settings, [&](Config& c) { c.flags.erase(name); }); },
      {}});
  rebuild_map_editor(*editor);

  on_apply(add, [settings, editor, toasts, add](const std::string& text) {
    auto flag = parse_flag_entry(text);
    if (!flag) {
      show_toast(toasts, flag.error().message);  // the text stays for correcting
      return;
    }
    gtk_editable_set_text(GTK_EDITABLE(add), "");
    merge_flags_and_save(settings, *editor, FlagMap{{flag->first, flag->second}});
  });
  on_clicked(paste, [settings, editor, toasts, group, paste] {
    on_paste_json_clicked(paste, PasteRequest{settings, editor, Ref(group), Ref(toasts), hold_application_of(paste)});
  });
  return group;
}

GtkWidget* build_environment_group(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* group = group_new("Environment",
                                "Set for Wexmoor and Studio after Quillet Studio's own variables, so these win. "
                                "Nothing is filtered: WEXMOOR_*, DYLD_*, LD_* and Vulkan layers all go through");
  GtkWidget* add = entry_row_new("Add a variable: NAME=value", "");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), add);

  auto editor = std::make_shared<MapEditor>(MapEditor{
      group,
      [settings] {
        const EnvMap& env = settings.get().extra_env;
        return std::vector<std::pair<std::string, std::string>>(env.begin(), env.end());
      },
      [settings](const std::string& name) { write_setting(settings, [&](Config& c) { c.extra_env.erase(name); }); },
      {}});
  rebuild_map_editor(*editor);

  on_apply(add, [settings, editor, toasts, add](const std::string& text) {
    auto variable = parse_env_entry(text);
    if (!variable) {
      show_toast(toasts, variable.error().message);
      return;
    }
    write_setting(settings, [&](Config& c) { c.extra_env[variable->first] = variable->second; });
    gtk_editable_set_text(GTK_EDITABLE(add), "");
    rebuild_map_editor(*editor);
  });
  return group;
}

GtkWidget* build_launch_arguments_group(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* group = group_new("Launch arguments", "Passed to Studio after the app, split like a shell would");
  GtkWidget* entry = entry_row_new("Arguments", join_shell_words(settings.get().launch_args));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), entry);
  // The entry keeps the text as typed, stored or not.
  on_apply(entry, [settings, toasts](const std::string& text) {
    auto args = split_shell_words(text);
    if (!args) {
      show_toast(toasts, args.error().message);
      return;
    }
    // Either way the window keeps the new list, its next launch gets it, and
    // the next successful save writes it.
    const Status saved = save_setting(settings, [&](Config& c) { c.launch_args = std::move(*args); });
    show_toast(toasts, next_launch_toast(saved));
  });
  return group;
}

GtkWidget* build_folders_group() {
  GtkWidget* group = group_new("Folders", nullptr);
  // Worked out once; the folders need not exist.
  const std::pair<const char*, Path> folders[] = {
      {"Prefix", prefix_dir()}, {"Plugins", studio_plugins_dir()}, {"Logs", logs_dir()}, {"Settings", config_path()}};
  for (const auto& [title, path] : folders)
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), make_data_row(title, display(path)));
  return group;
}

}  // namespace

GtkWidget* build_studio_advanced_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* page = adw_preferences_page_new();
  for (GtkWidget* group : {build_flags_group(settings, toasts), build_environment_group(settings, toasts),
                           build_launch_arguments_group(settings, toasts), build_folders_group()})
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  return page;
}

}  // namespace quillet::ui
