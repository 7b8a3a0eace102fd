// The assistant's last page: Quillet adds itself to the app menu on Finish,
// and this page asks whether it also takes over the edition's links. Inside
// a Flatpak the links cannot be handed over from here; the page shows the
// command that does it instead.
#include <fmt/format.h>

#include "base/edition.h"
#include "base/paths.h"
#include "desktop/desktop.h"
#include "net/endpoints.h"
#include "ui/compat.h"
#include "ui/setup_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

std::string desktop_body() {
  const std::string_view site = production_host("roblox_www");
  if (is_studio())
    return fmt::format(
        "Quillet Studio adds itself to your app menu. It can also open \"Edit in Studio\" on {}, and has to for "
        "Studio's browser login to come back to it.",
        site);
  return fmt::format("Quillet adds itself to your app menu. It can also open the Play buttons on {}.", site);
}

GtkWidget* left_label(const std::string& text, std::initializer_list<const char*> classes = {}) {
  GtkWidget* label = make_label(text, classes);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

}  // namespace

DesktopPage build_desktop_page() {
  PageBox box = page_box("Almost done", desktop_body());
  const bool studio = is_studio();

  GtkWidget* group = adw_preferences_group_new();
  // On whatever the settings say: taking the links over is what the page offers.
  GtkWidget* links = switch_row_new(studio ? "Open Studio links with Quillet Studio" : "Open Roblox links with Quillet",
                                    "Takes them over from whatever opens them now");
  switch_row_set_active(links, true);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), links);
  gtk_box_append(GTK_BOX(box.content), group);

  if (in_flatpak()) {
    // The switch stays, on and unseen: Finish installs nothing here anyway.
    gtk_widget_set_visible(group, FALSE);
    const std::string how =
        studio ? std::string("If another app opens Studio's links, run this once in a terminal to hand them to "
                             "Quillet Studio:")
               : fmt::format("If another app opens the Play buttons on {}, run this once in a terminal to hand "
                             "them to Quillet:",
                             production_host("roblox_www"));
    const auto schemes = link_schemes();
    GtkWidget* command = left_label(
        fmt::format("xdg-mime default {}.desktop {} {}", link_handler_id(), schemes[0], schemes[1]), {"monospace"});
    gtk_label_set_selectable(GTK_LABEL(command), TRUE);
    gtk_box_append(GTK_BOX(box.content), left_label(how));
    gtk_box_append(GTK_BOX(box.content), command);
  }
  return {box.page, links};
}

}  // namespace quillet::ui
