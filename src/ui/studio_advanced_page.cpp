// The Studio window's Advanced page: any FastFlag and any environment
// variable, passed to Studio and Wexmoor as given (nothing is compared with
// the player's allow-lists), Studio's extra launch arguments, and the folders
// Quillet Studio uses.
//
// Both maps are edited by one mechanism, the map editor: a group whose first
// row adds an entry, followed by one row per entry of the map, each with a
// remove button.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// One map shown in a group, below the group's add-entry row: one row per
// entry, in key order. Nothing is made for the map until the group is first
// shown, so that a page nobody opens costs nothing however large the map;
// then the rows are made a few at a time between frames, so that the page
// shows at once and the window keeps answering while a large map fills in.
// After that a change touches only the rows of the names it changed.
//
// The editor is owned by the handlers of widgets inside its group (and, while
// it runs, by a clipboard read, which holds the group too), so it borrows the
// group and the add row. It owns the rows it shows; the remove buttons' and
// the filling's handlers reach it through weak pointers.
struct MapEditor {
  GtkWidget* group;
  GtkWidget* add;  // the add-entry row, first in the group's list
  // Up to `count` entries of the map as (name, shown text) in key order,
  // beginning after `after` (at the first when null).
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string* after, size_t count)> entries;
  // The text a name's row shows; nothing when the map lacks the name.
  std::function<std::optional<std::string>(const std::string&)> shown;
  // Removes a name from the map and saves.
  std::function<void(const std::string&)> remove;

  // The rows shown, by name (so in the order they stand).
  std::map<std::string, Ref<GtkWidget>> rows;
  enum class Fill { NotStarted, Filling, Done } fill = Fill::NotStarted;
  // While filling: every name up to this one has its row (none yet when
  // unset); the names after it get theirs from the filling.
  std::optional<std::string> filled_to;
  std::chrono::steady_clock::time_point turn_ended;  // of the last turn of filling
  // The row removed last, kept until the next removal: its own button's
  // handler is still running when it leaves the group.
  Ref<GtkWidget> removed;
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

// Shows the row's title and subtitle on one line each, cut with an ellipsis
// where the row ends. They must not wrap at all (as they would with the
// row's title-lines and subtitle-lines): the toolkit measures a long word
// that may wrap at a cost that grows with the square of its length.
void keep_on_one_line(GtkWidget* row) {
  for (GtkWidget* child = gtk_widget_get_first_child(row); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child) && (gtk_widget_has_css_class(child, "title") || gtk_widget_has_css_class(child, "subtitle"))) {
      gtk_label_set_wrap(GTK_LABEL(child), FALSE);
      gtk_label_set_single_line_mode(GTK_LABEL(child), TRUE);
      gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
    }
    keep_on_one_line(child);
  }
}

// A map entry's row. The whole value stays in the subtitle, which can be
// selected and copied.
GtkWidget* make_map_row(const std::shared_ptr<MapEditor>& editor, const std::string& name,
                        const std::string& shown) {
  GtkWidget* row = make_data_row(name, shown);
  keep_on_one_line(row);
  GtkWidget* remove = icon_button_new("user-trash-symbolic", "Remove", fmt::format("Remove {}", name));
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), remove);
  on_clicked(remove, [weak = std::weak_ptr<MapEditor>(editor), name] {
    const std::shared_ptr<MapEditor> editor = weak.lock();
    if (!editor) return;
    editor->remove(name);
    // Only this row goes; the others stay as they are.
    auto found = editor->rows.find(name);
    if (found == editor->rows.end()) return;
    editor->removed = std::move(found->second);
    editor->rows.erase(found);
    if (is_in_group(editor->removed, editor->group))
      adw_preferences_group_remove(ADW_PREFERENCES_GROUP(editor->group), editor->removed);
  });
  return row;
}

// Makes the next rows in key order; answers whether rows are left to make.
// A turn lasts as long as the window worked since the last one (at least
// 8 ms, at most a second): laying the group out costs more with every row it
// holds, so the turns grow with it, and the window spends about as much time
// making rows as drawing them.
bool fill_map_rows(const std::shared_ptr<MapEditor>& editor) {
  using namespace std::chrono_literals;
  constexpr size_t kBatch = 8;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::clamp<std::chrono::steady_clock::duration>(start - editor->turn_ended, 8ms, 1s);
  for (;;) {
    auto batch = editor->entries(editor->filled_to ? &*editor->filled_to : nullptr, kBatch + 1);
    const bool last = batch.size() <= kBatch;
    if (!last) batch.pop_back();
    // Every row so far sorts before these: they go last.
    for (auto& [name, shown] : batch) {
      GtkWidget* row = make_map_row(editor, name, shown);
      adw_preferences_group_add(ADW_PREFERENCES_GROUP(editor->group), row);
      editor->rows.emplace_hint(editor->rows.end(), name, Ref(row));
    }
    if (last) {
      editor->fill = MapEditor::Fill::Done;
      editor->filled_to.reset();
      return false;
    }
    editor->filled_to = std::move(batch.back().first);
    editor->turn_ended = std::chrono::steady_clock::now();
    if (editor->turn_ended >= until) return true;
  }
}

// Starts making the rows, the first time the group is shown: the first ones
// now, the others between frames.
void start_filling(const std::shared_ptr<MapEditor>& editor) {
  if (editor->fill != MapEditor::Fill::NotStarted) return;
  editor->fill = MapEditor::Fill::Filling;
  editor->turn_ended = std::chrono::steady_clock::now();  // the first turn is short
  if (!fill_map_rows(editor)) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        const auto editor = static_cast<std::weak_ptr<MapEditor>*>(data)->lock();
        return editor && fill_map_rows(editor) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::weak_ptr<MapEditor>(editor), +[](gpointer data) { delete static_cast<std::weak_ptr<MapEditor>*>(data); });
}

// Whether a name's row is the editor's to keep now, rather than the
// filling's to make later.
bool is_filled(const MapEditor& editor, const std::string& name) {
  switch (editor.fill) {
    case MapEditor::Fill::NotStarted: return false;
    case MapEditor::Fill::Filling: return editor.filled_to && name <= *editor.filled_to;
    case MapEditor::Fill::Done: return true;
  }
  return false;
}

// Shows the map as it is now for one name: its row gets the new text, a new
// name gets a row in key order, and a name the map lost loses its row.
void update_map_row(const std::shared_ptr<MapEditor>& editor, const std::string& name) {
  if (!is_filled(*editor, name)) return;
  const std::optional<std::string> shown = editor->shown(name);
  auto found = editor->rows.find(name);
  if (found != editor->rows.end()) {
    if (shown) {
      adw_action_row_set_subtitle(ADW_ACTION_ROW(found->second.get()), shown->c_str());
      return;
    }
    if (is_in_group(found->second, editor->group))
      adw_preferences_group_remove(ADW_PREFERENCES_GROUP(editor->group), found->second);
    editor->rows.erase(found);
    return;
  }
  if (!shown) return;
  // The group's list holds the add row and then the map's rows; the new row
  // goes before the first one whose name sorts after it.
  GtkWidget* row = make_map_row(editor, name, *shown);
  const auto next = editor->rows.upper_bound(name);
  const int position =
      next == editor->rows.end() ? -1 : gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(next->second.get()));
  gtk_list_box_insert(GTK_LIST_BOX(gtk_widget_get_parent(editor->add)), row, position);
  editor->rows.emplace_hint(next, name, Ref(row));
}

// A map editor for `group`, whose add row is already in it, over the map
// `map` of the settings; `text` gives a value's shown text. Its remove
// callback takes the name out of the map and saves.
template <typename Map, typename Text>
std::shared_ptr<MapEditor> map_editor_new(GtkWidget* group, GtkWidget* add, const SharedSettings& settings,
                                          Map Config::*map, Text text) {
  auto editor = std::make_shared<MapEditor>();
  editor->group = group;
  editor->add = add;
  editor->entries = [settings, map, text](const std::string* after, size_t count) {
    const Map& entries = settings.get().*map;
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = after ? entries.upper_bound(*after) : entries.begin(); it != entries.end() && out.size() < count;
         ++it)
      out.emplace_back(it->first, text(it->second));
    return out;
  };
  editor->shown = [settings, map, text](const std::string& name) -> std::optional<std::string> {
    const Map& entries = settings.get().*map;
    const auto found = entries.find(name);
    if (found == entries.end()) return std::nullopt;
    return text(found->second);
  };
  editor->remove = [settings, map](const std::string& name) {
    write_setting(settings, [&](Config& c) { (c.*map).erase(name); });
  };
  on<void(GtkWidget*)>(group, "map", [weak = std::weak_ptr<MapEditor>(editor)](GtkWidget*) {
    if (const auto editor = weak.lock()) start_filling(editor);
  });
  return editor;
}

// Puts every flag of `flags` into the settings (a name already there takes
// the new value), saves, and shows those flags' rows.
void merge_flags_and_save(const SharedSettings& settings, const std::shared_ptr<MapEditor>& editor,
                          const FlagMap& flags) {
  write_setting(settings, [&](Config& c) {
    for (const auto& [name, value] : flags) c.flags[name] = value;
  });
  for (const auto& [name, value] : flags) update_map_row(editor, name);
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
  merge_flags_and_save(request.settings, request.editor, *flags);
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

  auto editor = map_editor_new(group, add, settings, &Config::flags, flag_value_text);

  on_apply(add, [settings, editor, toasts, add](const std::string& text) {
    auto flag = parse_flag_entry(text);
    if (!flag) {
      show_toast(toasts, flag.error().message);  // the text stays for correcting
      return;
    }
    gtk_editable_set_text(GTK_EDITABLE(add), "");
    merge_flags_and_save(settings, editor, FlagMap{{flag->first, flag->second}});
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

  auto editor =
      map_editor_new(group, add, settings, &Config::extra_env, [](const std::string& value) { return value; });

  on_apply(add, [settings, editor, toasts, add](const std::string& text) {
    auto variable = parse_env_entry(text);
    if (!variable) {
      show_toast(toasts, variable.error().message);
      return;
    }
    write_setting(settings, [&](Config& c) { c.extra_env[variable->first] = variable->second; });
    gtk_editable_set_text(GTK_EDITABLE(add), "");
    update_map_row(editor, variable->first);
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
    if (saved) show_toast(toasts, "Saved; it takes effect on the next launch");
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
