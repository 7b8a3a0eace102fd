// The player's Settings page.
#include "ui/pages.h"

namespace quillet::ui {

GtkWidget* build_settings_page(const SharedSettings&, AdwToastOverlay*) {
  // FIXME: the settings groups come with the Settings page's own change.
  return adw_preferences_page_new();
}

}  // namespace quillet::ui
