/*
 * Implements the small widget builders every window uses. Text that may come from outside is
 * shortened with shown_text and escaped before any widget that reads markup gets it. show_toast
 * both shows a toast and records its text on the overlay under a data key, which toasts_of reads
 * back. The settings banner follows the settings' unreadable state through a weak reference,
 * revealing or hiding itself as that state changes.
 */
#include "ui/widgets.h"

#include <memory>

#include "base/edition.h"
#include "base/text.h"
#include "desktop/desktop.h"
#include "ui/compat.h"
#include "ui/outside_text.h"

namespace quillet::ui {
namespace {

// The data key under which an overlay keeps its list of shown toast texts; the overlay owns the
// list and frees it with itself.
constexpr const char* kToastsKey = "quillet-toasts";

}  // namespace

// A null pointer gives the empty string; any other text goes through lossy_utf8.
std::string text_of(const char* text) { return text ? lossy_utf8(text) : std::string(); }

std::string escape_markup(std::string_view text) {
  // The explicit length means the view need not end in a NUL; "a<b", for example, becomes
  // "a&lt;b". The GLib result is copied, then freed.
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

void add_css_classes(GtkWidget* widget, std::initializer_list<const char*> classes) {
  for (const char* name : classes) gtk_widget_add_css_class(widget, name);
}

GtkWidget* make_label(std::string_view text, std::initializer_list<const char*> classes) {
  GtkWidget* label = gtk_label_new(std::string(text).c_str());
  add_css_classes(label, classes);
  return label;
}

GtkWidget* make_wrapping_label(std::string_view text, std::initializer_list<const char*> classes) {
  GtkWidget* label = make_label(text, classes);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  return label;
}

GtkWidget* make_button(std::string_view label, std::initializer_list<const char*> classes) {
  GtkWidget* button = gtk_button_new_with_label(std::string(label).c_str());
  add_css_classes(button, classes);
  return button;
}

GtkWidget* make_vbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing); }
GtkWidget* make_hbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing); }

void set_margins(GtkWidget* widget, int top, int end, int bottom, int start) {
  gtk_widget_set_margin_top(widget, top);
  gtk_widget_set_margin_end(widget, end);
  gtk_widget_set_margin_bottom(widget, bottom);
  gtk_widget_set_margin_start(widget, start);
}

void set_label_text(GtkWidget* label, std::string_view text) { set_outside_text(label, text); }

void set_status_description(GtkWidget* status_page, std::string_view text) {
  // The text is shortened first and then escaped, so a '<' in a path shows as itself; the full
  // text is passed on to note_outside_text_below under "description".
  adw_status_page_set_description(ADW_STATUS_PAGE(status_page), escape_markup(shown_text(text)).c_str());
  note_outside_text_below(status_page, "description", text);
}

void advance_bar(GtkWidget* bar, std::optional<double> fraction) {
  if (fraction) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), *fraction);
  else gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
}

void show_toast(AdwToastOverlay* overlay, std::string_view whole) {
  const std::string text = shown_text(whole);
  // A toast's title is read as markup by this libadwaita.
  adw_toast_overlay_add_toast(overlay, adw_toast_new(escape_markup(text).c_str()));
  // The list is created on the first toast, and g_object_set_data_full ties its deletion to the
  // overlay's destruction. It records the shortened text, not the escaped one.
  auto* shown = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(overlay), kToastsKey));
  if (!shown) {
    shown = new std::vector<std::string>;
    g_object_set_data_full(G_OBJECT(overlay), kToastsKey, shown,
                           [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
  }
  shown->emplace_back(text);
}

std::vector<std::string> toasts_of(AdwToastOverlay* overlay) {
  auto* shown = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(overlay), kToastsKey));
  // A copy; an overlay that never showed a toast gives an empty list.
  return shown ? *shown : std::vector<std::string>{};
}

GdkTexture* texture_from_png(std::string_view png) {
  GBytes* bytes = g_bytes_new(png.data(), png.size());
  GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
  g_bytes_unref(bytes);
  return texture;
}

GtkWidget* logo_image(std::string_view png) {
  GdkTexture* texture = texture_from_png(png);
  if (!texture) return gtk_image_new();
  GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
  // The image keeps its own reference to the paintable, so this one is dropped.
  g_object_unref(texture);
  return image;
}

std::string_view edition_logo_png() {
  // An empty view when the set has no 256-pixel image; logo_image then shows an empty image, since
  // no bytes decode.
  for (const IconImage& icon : icon_set())
    if (icon.size == 256) return icon.png;
  return {};
}

GtkWindow* window_of(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  // A widget not yet in a hierarchy has no root, and a root that is not a window also gives null.
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

GtkWidget* unreadable_settings_banner(SharedSettings settings) {
  GtkWidget* banner = banner_new("");
  gtk_widget_set_name(banner, "settings-banner");
  // Inside the revealer, so that a hidden banner takes no room.
  set_margins(gtk_revealer_get_child(GTK_REVEALER(banner)), 6, 6, 0, 6);
  // The settings may outlive the banner (a job's poll holds them): they keep
  // a weak reference only.
  auto show = [weak = WeakRef(banner)](const std::optional<Error>& why) {
    const Ref<GtkWidget> shown = weak.lock();
    // The banner may be destroyed before the settings report again; then the report is ignored.
    if (!shown) return;
    if (why) banner_set_title(shown, unreadable_settings_text(*why).c_str());
    // Revealed only while there is a reason; a later report with none hides it and leaves the old
    // title in place.
    banner_set_revealed(shown, why.has_value());
  };
  // Applied once at once, so the banner is right from the start instead of waiting for a change.
  show(settings.unreadable());
  settings.watch_unreadable(std::move(show));
  return banner;
}

}  // namespace quillet::ui
