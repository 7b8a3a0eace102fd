#pragma once
// What the player's and Studio's main windows share: the window's frame and
// its first page.

#include <optional>
#include <string>

#include "base/config.h"
#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

// Builds and presents a main window: a header bar whose title is a view
// switcher (wide) for `stack`, under it the banner that says while the
// window's settings file cannot be read, and the toast overlay `toasts`
// holding the stack as the content. Every change of `settings` that cannot
// be saved is told there ("Could not save the settings: {}"), and so is
// `unsaved`, at once, when given.
GtkWidget* present_main_window(GtkApplication* app, const char* title, int width, int height,
                               AdwToastOverlay* toasts, GtkWidget* stack, const SharedSettings& settings,
                               const std::optional<Error>& unsaved);

// Tells in `window`, a main window, that settings could not be saved, and why.
void show_unsaved_settings(GtkWidget* window, const Error& why);

// The first page: a status page with the edition's logo, a title and a
// description, over a centred column that holds a pill button, a progress bar
// (hidden), a status label (empty) and what the page adds after them.
struct FrontPage {
  GtkWidget* page;    // the status page
  GtkWidget* column;  // the vertical box the parts below sit in, in order
  GtkWidget* button;
  GtkWidget* bar;
  GtkWidget* status;
};

// A front page's description: "{product} {version}" or "{product} not
// installed yet" for the installed build, a newline, then "Wexmoor: {path}"
// or "Wexmoor not found", what a launch with `config` would use.
std::string front_page_description(const Config& config);

// The description tells of the record, and follows it whenever the record's
// Wexmoor changes (a change made here, or the file taken over); the build's
// line is read again only by refresh_front_page_description, which a job
// that may have installed one calls.
FrontPage make_front_page(const char* title, const SharedSettings& settings, const char* button, int width);
void refresh_front_page_description(GtkWidget* page, const SharedSettings& settings);

// A box of banners, one revealed banner per machine-check notice for these
// settings, found now. No Wexmoor path is given, so the wallpaper check is
// left to the launch.
GtkWidget* machine_notice_banners(const Config& config);

}  // namespace quillet::ui
