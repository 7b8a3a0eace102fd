// The player's Profiles page.
#include "ui/pages.h"

namespace quillet::ui {

GtkWidget* build_profiles_page(const SharedSettings&, AdwToastOverlay*) {
  // FIXME: the profile list comes with the Profiles page's own change.
  return adw_preferences_page_new();
}

}  // namespace quillet::ui
