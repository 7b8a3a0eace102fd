// The Studio window's Advanced page: any FastFlag and any environment
// variable, passed to Studio and Wexmoor as given (nothing is compared with
// the player's allow-lists), Studio's extra launch arguments, and the folders
// Quillet Studio uses.
//
// Both maps are shown by one mechanism, the map list (ui/map_list.h): its
// first row adds an entry, the others show the map's entries, each with a
// remove button. Every change saves the whole record at once; what the
// lists and the entries show is what the file holds.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/job.h"
#include "base/map_entry.h"
#include "base/paths.h"
#include "base/shell_words.h"
#include "ui/app_hold.h"
#include "ui/compat.h"
#include "ui/job_poll.h"
#include "ui/map_list.h"
#include "ui/preference_rows.h"
#include "ui/studio_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// A map list over the map `map` of the settings, below the add row `add`;
// `text` gives a value's shown text. It shows the record again whenever a
// change is taken back or the file's record is taken over.
template <typename Map, typename Text>
GtkWidget* settings_map_list(GtkWidget* add, const char* label, const SharedSettings& settings, Map Config::*map,
                             Text text, AdwToastOverlay* toasts) {
  MapListSource source;
  source.names = [settings, map] {
    const Map& entries = settings.get().*map;
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.emplace_back(entry.first);
    return names;
  };
  source.shown = [settings, map, text](const std::string& name) -> std::optional<std::string> {
    const Map& entries = settings.get().*map;
    const auto found = entries.find(name);
    if (found == entries.end()) return std::nullopt;
    return text(found->second);
  };
  source.remove = [settings, map](const std::string& name) {
    write_setting(settings, [&](Config& c) { (c.*map).erase(name); });
  };
  GtkWidget* list = map_list_new(add, std::move(source), toasts, label);
  show_setting(list, settings, [list](const Config&) { map_list_refresh(list); });
  return list;
}

// What a Paste JSON owns from the click on: the read and the parse may
// finish after the window has closed, and the application is held until the
// flags they found are stored.
struct PasteRequest {
  SharedSettings settings;
  Ref<GtkWidget> list;
  Ref<AdwToastOverlay> toasts;
  AppHold hold;
};

// Stores the pasted flags (a name already there takes the new value) and
// says how many were added, once they are saved.
void store_pasted_flags(const PasteRequest& request, Result<FlagMap>& flags) {
  if (!flags) {
    show_toast(request.toasts, fmt::format("Clipboard: {}", flags.error().message));
    return;
  }
  const size_t count = flags->size();
  const Status saved = save_setting(request.settings, [&](Config& c) {
    for (auto& [name, value] : *flags) c.flags.insert_or_assign(name, std::move(value));
  });
  map_list_refresh(request.list);
  if (saved) show_toast(request.toasts, fmt::format("Added {} flags", count));
}

// Reads the flags of the text on a job thread, so that a large paste does
// not hold up the window, and stores them on the main loop.
void on_clipboard_text(std::shared_ptr<PasteRequest> request, std::string text) {
  follow_job<WorkerMessage<FlagMap>>(
      start_job<FlagMap>([text = std::move(text)](const ProgressFn&) { return parse_flag_object(text); }),
      [request](WorkerMessage<FlagMap>& message) {
        if (auto* finished = std::get_if<WorkerMessage<FlagMap>::Finished>(&message.value))
          store_pasted_flags(*request, finished->result);
      });
}

void on_paste_json_clicked(GtkWidget* button, PasteRequest request) {
  GdkClipboard* clipboard = gtk_widget_get_clipboard(button);
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::shared_ptr<PasteRequest> request(static_cast<PasteRequest*>(data));
        // A failed read, or no text at all, reads as the empty text.
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        std::string read = text_of(text);
        g_free(text);
        on_clipboard_text(std::move(request), std::move(read));
      },
      new PasteRequest(std::move(request)));
}

// Stores an entry typed into an add row with `store`, which saves; the row
// is cleared once it is saved, and keeps the text for correcting otherwise
// (the window says why a save failed).
void add_typed_entry(GtkWidget* add, GtkWidget* list, const SharedSettings& settings,
                     const std::function<void(Config&)>& store) {
  const Status saved = save_setting(settings, store);
  if (saved) gtk_editable_set_text(GTK_EDITABLE(add), "");
  map_list_refresh(list);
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
  GtkWidget* list = settings_map_list(add, "FastFlags", settings, &Config::flags, flag_value_text, toasts);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), list);

  on_apply(add, [settings, toasts, add, list](const std::string& text) {
    auto flag = parse_flag_entry(text);
    if (!flag) {
      show_toast(toasts, flag.error().message);  // the text stays for correcting
      return;
    }
    add_typed_entry(add, list, settings, [&](Config& c) { c.flags.insert_or_assign(flag->first, flag->second); });
  });
  on_clicked(paste, [settings, toasts, list, paste] {
    on_paste_json_clicked(paste, PasteRequest{settings, Ref(list), Ref(toasts), hold_application_of(paste)});
  });
  return group;
}

GtkWidget* build_environment_group(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* group = group_new("Environment",
                                "Set for Wexmoor and Studio after Quillet Studio's own variables, so these win. "
                                "Nothing is filtered: WEXMOOR_*, DYLD_*, LD_* and Vulkan layers all go through");
  GtkWidget* add = entry_row_new("Add a variable: NAME=value", "");
  GtkWidget* list = settings_map_list(
      add, "Environment variables", settings, &Config::extra_env, [](const std::string& value) { return value; },
      toasts);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), list);

  on_apply(add, [settings, toasts, add, list](const std::string& text) {
    auto variable = parse_env_entry(text);
    if (!variable) {
      show_toast(toasts, variable.error().message);
      return;
    }
    add_typed_entry(add, list, settings,
                    [&](Config& c) { c.extra_env.insert_or_assign(variable->first, variable->second); });
  });
  return group;
}

GtkWidget* build_launch_arguments_group(const SharedSettings& settings, AdwToastOverlay* toasts) {
  GtkWidget* group = group_new("Launch arguments", "Passed to Studio after the app, split like a shell would");
  GtkWidget* entry = entry_row_new("Arguments", join_shell_words(settings.get().launch_args));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), entry);
  // A list that could not be saved is not kept, and one the file changed is
  // the file's: the entry shows the stored one. Otherwise the entry keeps the
  // text as typed (also a text that splits into the stored list).
  show_setting(entry, settings, [entry](const Config& stored, const Config& was) {
    if (was.launch_args == stored.launch_args) return;
    const auto typed = split_shell_words(entry_row_value(entry));
    if (!typed || *typed != stored.launch_args) entry_row_show_text(entry, join_shell_words(stored.launch_args));
  });
  on_apply(entry, [settings, toasts](const std::string& text) {
    auto args = split_shell_words(text);
    if (!args) {
      show_toast(toasts, args.error().message);
      return;
    }
    const Status saved = save_setting(settings, [&](Config& c) { c.launch_args = std::move(*args); });
    if (saved) show_toast(toasts, "Saved; it takes effect on the next launch");
  });
  return group;
}

// A folder's row, its path shown as it is and selectable.
GtkWidget* folder_row(const char* title, const std::string& path) {
  GtkWidget* row = plain_row_new(title, path);
  action_row_set_subtitle_selectable(row, true);
  return row;
}

GtkWidget* build_folders_group() {
  GtkWidget* group = group_new("Folders", nullptr);
  // Worked out once; the folders need not exist.
  const std::pair<const char*, Path> folders[] = {
      {"Prefix", prefix_dir()}, {"Plugins", studio_plugins_dir()}, {"Logs", logs_dir()}, {"Settings", config_path()}};
  for (const auto& [title, path] : folders)
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), folder_row(title, display(path)));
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
