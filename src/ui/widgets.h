#pragma once
// Small builders every window uses: labels, boxes, buttons, toasts and the
// edition's logo.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/gtk.h"
#include "ui/shared_settings.h"

namespace quillet::ui {

void add_css_classes(GtkWidget* widget, std::initializer_list<const char*> classes);

// A label showing `text` (the program's own) as plain text, with the given
// style classes.
GtkWidget* make_label(std::string_view text, std::initializer_list<const char*> classes = {});
// A label that wraps, centre-justified. It breaks lines between words, and
// inside a word that is longer than a line (outside texts such as paths and
// messages have such words), so that a long word never widens its place.
GtkWidget* make_wrapping_label(std::string_view text, std::initializer_list<const char*> classes = {});
GtkWidget* make_button(std::string_view label, std::initializer_list<const char*> classes = {});
GtkWidget* make_vbox(int spacing);
GtkWidget* make_hbox(int spacing);
void set_margins(GtkWidget* widget, int top, int end, int bottom, int start);
// Sets a label to a text that may come from outside or quote it (a
// message, a path, a version): shown as it is, cut short when long
// (ui/outside_text.h).
void set_label_text(GtkWidget* label, std::string_view text);
// Sets a status page's description to `text`, shown as it is and cut short
// when long: the status page reads its description as markup, and the text
// may hold paths and versions from outside.
void set_status_description(GtkWidget* status_page, std::string_view text);
// A job's progress on a bar: the fraction when there is one, else one pulse.
void advance_bar(GtkWidget* bar, std::optional<double> fraction);

// Shows `text` as a toast of the overlay (default timeout). The text is shown
// as it is, never read as markup, and cut short when long. The overlay
// remembers every toast it showed, in order, as shown (toasts_of).
void show_toast(AdwToastOverlay* overlay, std::string_view text);
std::vector<std::string> toasts_of(AdwToastOverlay* overlay);

// The edition's 256-pixel icon (PNG bytes), the windows' logo.
std::string_view edition_logo_png();
// An image widget showing PNG bytes (the logo, for one); empty when they
// cannot be decoded. The caller sets its pixel size.
GtkWidget* logo_image(std::string_view png = edition_logo_png());
// A texture of PNG bytes; null when they cannot be decoded.
GdkTexture* texture_from_png(std::string_view png);

// The window that holds `widget`, or null when its root is not a window.
GtkWindow* window_of(GtkWidget* widget);

// A banner (under a window's header bar), named "settings-banner", that is
// revealed while `settings` stand in for a settings file that cannot be read,
// and says why.
GtkWidget* unreadable_settings_banner(SharedSettings settings);

}  // namespace quillet::ui
