#pragma once
// The player main window's Settings and Profiles pages in tests: the window
// built in a test home, its pages, their rows driven as a user would, what
// config.json holds, a settings directory that cannot be written, and
// stand-in desktop tools.

#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "base/config.h"
#include "support/test_env.h"
#include "support/ui/harness.h"
#include "ui/gtk.h"

namespace quillet::testing::ui {

// The player main window of a test application, built from the config.json
// in place when it is made.
class MainWindow {
 public:
  MainWindow();
  GtkWindow* window() const { return window_; }
  // The view stack's page of that name ("play", "settings", "profiles"),
  // which it also makes the visible one.
  GtkWidget* page(const char* name) const;
  GtkWidget* settings() const { return page("settings"); }
  GtkWidget* profiles() const { return page("profiles"); }
  std::vector<std::string> toasts() const { return toasts_below(GTK_WIDGET(window_)); }

 private:
  std::unique_ptr<TestApplication> app_;
  GtkWindow* window_ = nullptr;
};

// The row titled `title` below `root`; fails the test when there is none.
GtkWidget* row(GtkWidget* root, std::string_view title);

// A user's change of a row: a switch row, a spin row, a combo row, an entry
// row (its text set, then "apply").
void set_switch(GtkWidget* row, bool on);
void set_spin(GtkWidget* row, double value);
void select(GtkWidget* row, guint index);
void apply_text(GtkWidget* row, const std::string& text);
guint selected(GtkWidget* row);
std::string subtitle(GtkWidget* row);

// What every settings control below `root` shows, one line per row that
// has one: its title, then a combo row's selected entry, an entry row's text
// (and whether it offers to apply it), and every switch and spin button in
// the row (a spin button's value, and whether it can be edited; a switch's
// state, and what a screen reader hears when that differs). Two pages that
// show the same settings give the same lines.
std::vector<std::string> shown_settings(GtkWidget* root);
// shown_settings once it gives `expected`, iterating the main loop for what
// the toolkit tells only on its next turn (what a screen reader hears of a
// switch); what it gives after the wait's limit otherwise.
std::vector<std::string> settled_settings(GtkWidget* root, const std::vector<std::string>& expected);

// config.json as it is on disk, read strictly; the defaults when there is
// none (the test fails when it cannot be read or parsed).
Config config_on_disk();

using quillet::testing::ReadOnlyDir;

// Makes every save of the settings fail for one scope, in one of two ways:
// a settings directory that cannot be written, or a config.json that cannot
// be read (`broken` written over it). `saved` is what the file holds
// meanwhile and `why` the reason a save gives. possible() is false where the
// directory stays writable (root on a file system without the immutable
// flag); the test then skips.
class SavesFail {
 public:
  enum class Way { ReadOnlyDirectory, BrokenFile };
  explicit SavesFail(Way way, std::string_view broken = R"({"vsync": "yes"})");
  bool possible() const { return possible_; }
  std::string saved;
  std::string why;

 private:
  std::optional<ReadOnlyDir> read_only_;
  bool possible_ = true;
};
const char* describe(SavesFail::Way way);

// Clicks `button`, picks `file` in the file chooser it opens, as a user
// would, and accepts it.
void choose_in_file_chooser(GtkWidget* button, const Path& file);

// PATH set to a directory of stand-in desktop tools only: xdg-mime answers
// `query default` with the handler last set (by handler() or by its own
// `default`) and records every call; gtk-update-icon-cache and
// update-desktop-database do nothing, gtk-update-icon-cache after waiting
// while held.
class DesktopTools {
 public:
  DesktopTools();
  void handler(const std::string& desktop_file) const;
  // `default` fails with status 3.
  void fail_default() const;
  // `default` waits, after recording its call, until release_default()
  // (at most 30 seconds).
  void hold_default() const;
  void release_default() const;
  // gtk-update-icon-cache, run after the icons are written and before the
  // entries, waits from its start until release_icon_cache().
  void hold_icon_cache() const;
  bool icon_cache_waiting() const;
  void release_icon_cache() const;
  // xdg-mime is missing.
  void remove_xdg_mime() const;
  // The argument lines of every xdg-mime call so far.
  std::string calls() const;

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// A runner of the companion launcher Pommel in the test home (below
// XDG_DATA_HOME, or Pommel's Flatpak data); returns its executable.
Path add_pommel_runner(const Path& home, const std::string& folder, const std::string& label, bool flatpak,
                       const std::string& tag = "v1.0");

}  // namespace quillet::testing::ui
