/*
 * Helpers that drive the main window's pages in tests and stage what its settings code reads and
 * runs. MainWindow builds the window on a TestApplication of its own. Free functions then find and
 * set preference rows. shown_settings turns every row's state into one line that a test compares,
 * and settled_settings waits for those lines. SavesFail, DesktopTools and add_pommel_runner set up
 * the disk and PATH before or during a test: a config that cannot be saved, stub desktop tools
 * steered by marker files, and a runner folder.
 */
#include "support/ui/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/paths.h"
#include "provision/runners.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/windows.h"

namespace quillet::testing::ui {

MainWindow::MainWindow() : app_(std::make_unique<TestApplication>()) {
  quillet::ui::show_main_window(*app_);
  // windows_of lists newest first, so the front is the window show_main_window just made.
  window_ = windows_of(*app_).front();
  // The link row learns from xdg-mime, in the background, who opens the links.
  EXPECT_TRUE(iterate_until([&] {
    GtkWidget* links = find_row(settings(), "Open Roblox links with Quillet");
    // A window without the link row counts as ready at once, rather than waiting out
    // iterate_until's whole limit.
    return !links || !subtitle(links).empty();
  }));
}

// Besides returning the page, this makes it the stack's visible child, so later visibility checks
// see it as shown.
GtkWidget* MainWindow::page(const char* name) const {
  GtkWidget* stack = find_of_type(GTK_WIDGET(window_), ADW_TYPE_VIEW_STACK);
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), name);
  return adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), name);
}

GtkWidget* row(GtkWidget* root, std::string_view title) {
  GtkWidget* found = find_row(root, title);
  EXPECT_TRUE(found) << "no row titled " << title;
  return found;
}

void set_switch(GtkWidget* row, bool on) { quillet::ui::switch_row_set_active(row, on); }
void set_spin(GtkWidget* row, double value) { quillet::ui::spin_row_set_value(row, value); }
void select(GtkWidget* row, guint index) { adw_combo_row_set_selected(ADW_COMBO_ROW(row), index); }
guint selected(GtkWidget* row) { return adw_combo_row_get_selected(ADW_COMBO_ROW(row)); }

// Emits the row's "apply" signal directly rather than clicking its button, so it applies even
// while no apply button is offered.
void apply_text(GtkWidget* row, const std::string& text) {
  gtk_editable_set_text(GTK_EDITABLE(row), text.c_str());
  g_signal_emit_by_name(row, "apply");
}

std::string subtitle(GtkWidget* row) {
  const char* text = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
  return text ? text : "";
}

// Rows come in depth-first order, and each gets a bracket per control it holds; a row with no
// combo, entry, spin button or switch is left out. For example, a combo row "Theme" at index 2
// gives "Theme [entry 2]".
std::vector<std::string> shown_settings(GtkWidget* root) {
  std::vector<std::string> lines;
  for (GtkWidget* row : find_all(root, [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); })) {
    std::string shown;
    if (ADW_IS_COMBO_ROW(row)) shown += fmt::format(" [entry {}]", selected(row));
    if (ADW_IS_ENTRY_ROW(row)) {
      GtkWidget* apply = find(row, [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Apply") == 0;
      });
      shown += fmt::format(" [text '{}'{}]", quillet::ui::entry_row_text(row),
                           apply && gtk_widget_get_visible(apply) ? ", apply offered" : "");
    }
    for (GtkWidget* spin : find_all(row, [](GtkWidget* w) { return GTK_IS_SPIN_BUTTON(w); }))
      shown += fmt::format(" [value {}{}]", gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)),
                           gtk_widget_get_sensitive(spin) ? "" : ", not editable");
    for (GtkWidget* toggle : find_all(row, [](GtkWidget* w) { return GTK_IS_SWITCH(w); })) {
      const bool on = gtk_switch_get_active(GTK_SWITCH(toggle));
      // What a screen reader is told, when it is not what the switch shows.
      char* heard = gtk_test_accessible_check_state(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_STATE_CHECKED, on);
      shown += fmt::format(" [{}{}]", on ? "on" : "off", heard ? fmt::format(", heard as {}", heard) : "");
      g_free(heard);
    }
    if (!shown.empty()) lines.push_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)) + shown);
  }
  return lines;
}

std::vector<std::string> settled_settings(GtkWidget* root, const std::vector<std::string>& expected) {
  // The lines are returned even when the wait ran out, so the caller's comparison shows how they
  // differ from `expected`.
  iterate_until([&] { return shown_settings(root) == expected; });
  return shown_settings(root);
}

const char* describe(SavesFail::Way way) {
  return way == SavesFail::Way::ReadOnlyDirectory ? "a read-only settings directory"
                                                  : "config.json broken while open";
}

SavesFail::SavesFail(Way way, std::string_view broken) {
  if (way == Way::ReadOnlyDirectory) {
    // read_only_ makes the directory read-only for this object's lifetime; where it stays writable
    // anyway, possible_ is false and `why` stays unset.
    read_only_.emplace(config_dir());
    possible_ = !read_only_->writable();
  } else {
    write_text(config_path(), std::string(broken));
  }
  // The file's content before any failed save, for checking later that a failure left it
  // untouched.
  saved = read_text(config_path());
  if (possible_)
    why = way == Way::ReadOnlyDirectory ? save_config(default_config()).error().message
                                        : reload_settings_strict().error().message;
}

void choose_in_file_chooser(GtkWidget* button, const Path& file) {
  // Each wait is an ASSERT, so a missing dialog or selection ends the calling test's function
  // there.
  click(button);
  GtkWindow* chooser = nullptr;
  ASSERT_TRUE(iterate_until([&] { return (chooser = dialog_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  GFile* chosen = g_file_new_for_path(file.c_str());
  gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), chosen, nullptr);
  g_object_unref(chosen);
  // The file is selected once its folder has been read.
  ASSERT_TRUE(iterate_until([&] {
    GFile* selected = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
    if (selected) g_object_unref(selected);
    return selected != nullptr;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(iterate_until([] { return !dialog_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG); }));
}

Config config_on_disk() {
  // No file means the defaults; a file that does not parse records a test failure and also yields
  // the defaults.
  if (!std::filesystem::exists(config_path())) return default_config();
  auto parsed = parse_config(read_text(config_path()));
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return parsed ? *parsed : default_config();
}

// Every stub writes its arguments or state into files in dir_, so tests steer them by creating
// marker files and read back what they were asked.
DesktopTools::DesktopTools() : path_("PATH", dir_.path().string()) {
  // Shell built-ins only, but for sleep: PATH holds nothing else.
  write_text(dir_ / "xdg-mime",
             "#!/bin/sh\n"
             "d=${0%/*}\n"
             "echo \"$@\" >> \"$d/calls\"\n"
             "case \"$1\" in\n"
             "  query) [ -f \"$d/handler\" ] && { IFS= read -r line < \"$d/handler\"; echo \"$line\"; } ;;\n"
             "  default)\n"
             "    i=0\n"
             "    while [ -f \"$d/hold-default\" ] && [ ! -f \"$d/release-default\" ] && [ $i -lt 3000 ]; do\n"
             "      /bin/sleep 0.01; i=$((i + 1))\n"
             "    done\n"
             "    [ -f \"$d/fail\" ] && exit 3\n"
             "    echo \"$2\" > \"$d/handler\" ;;\n"
             "esac\n"
             "exit 0\n");
  // Returns at once unless hold-icons exists; otherwise it creates waiting and blocks until
  // hold-icons is removed.
  write_text(dir_ / "gtk-update-icon-cache",
             "#!/bin/sh\n"
             "d=${0%/*}\n"
             "[ -f \"$d/hold-icons\" ] || exit 0\n"
             ": > \"$d/waiting\"\n"
             "while [ -f \"$d/hold-icons\" ]; do /bin/sleep 0.01; done\n");
  write_text(dir_ / "update-desktop-database", "#!/bin/sh\n");
  // Made executable so that the PATH lookup finds and runs them.
  for (const char* tool : {"xdg-mime", "gtk-update-icon-cache", "update-desktop-database"})
    ::chmod((dir_ / tool).c_str(), 0755);
}

void DesktopTools::handler(const std::string& desktop_file) const { write_text(dir_ / "handler", desktop_file + "\n"); }
void DesktopTools::fail_default() const { write_text(dir_ / "fail", ""); }
void DesktopTools::hold_default() const { write_text(dir_ / "hold-default", ""); }
// hold-default is not removed; the stub's loop ends because release-default now exists.
void DesktopTools::release_default() const { write_text(dir_ / "release-default", ""); }
void DesktopTools::hold_icon_cache() const { write_text(dir_ / "hold-icons", ""); }
bool DesktopTools::icon_cache_waiting() const { return std::filesystem::exists(dir_ / "waiting"); }
void DesktopTools::release_icon_cache() const { std::filesystem::remove(dir_ / "hold-icons"); }
// With PATH holding only dir_, xdg-mime then cannot be found at all.
void DesktopTools::remove_xdg_mime() const { std::filesystem::remove(dir_ / "xdg-mime"); }
std::string DesktopTools::calls() const {
  return std::filesystem::exists(dir_ / "calls") ? read_text(dir_ / "calls") : "";
}

Path add_pommel_runner(const Path& home, const std::string& folder, const std::string& label, bool flatpak,
                       const std::string& tag) {
  // The Flatpak runner folder lies under the given home, while the host one comes from
  // pommel_host_data_dir and ignores `home`.
  const Path runners = flatpak ? home / ".var/app" / std::string(POMMEL_FLATPAK_ID) / "data/pommel/runners"
                               : pommel_host_data_dir() / "pommel/runners";
  // The name as a TOML basic string: a line of its own, whatever it holds.
  std::string name;
  // Quotes and backslashes get a backslash, and line breaks become \n or \r, so the name stays on
  // its one line. For example, a label a"b becomes a\"b.
  for (const char c : label) {
    if (c == '"' || c == '\\') name += '\\';
    if (c == '\n') name += "\\n";
    else if (c == '\r') name += "\\r";
    else name += c;
  }
  write_text(runners / folder / "runner.toml",
             "name = \"" + name + "\"\ntag = \"" + tag + "\"\nexecutable = \"bin/wexmoor\"\n");
  write_text(runners / folder / "bin/wexmoor", "#!/bin/sh\n");
  // The returned path is the runner's stub executable, an empty shell script.
  return runners / folder / "bin/wexmoor";
}

}  // namespace quillet::testing::ui
