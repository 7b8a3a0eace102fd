// The setup assistant.
#include "base/edition.h"
#include "ui/windows.h"

namespace quillet::ui {

void build_setup_assistant(GtkApplication* app) {
  // FIXME: the assistant's pages come with its own change; until then the
  // edition's main window opens in its place.
  if (is_studio()) show_studio_window(app);
  else show_main_window(app);
}

}  // namespace quillet::ui
