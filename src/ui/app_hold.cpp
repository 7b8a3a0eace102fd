#include "ui/app_hold.h"

#include "ui/widgets.h"

namespace quillet::ui {

// The weak reference is taken out when the hold is released, so that it is
// released once; the last copy releases a hold still taken.
struct AppHold::Cell {
  GWeakRef app;
  bool taken;

  explicit Cell(GApplication* application) : taken(application != nullptr) {
    g_weak_ref_init(&app, application);
    if (application) g_application_hold(application);
  }
  ~Cell() {
    release();
    g_weak_ref_clear(&app);
  }
  void release() {
    if (!taken) return;
    taken = false;
    if (GApplication* application = G_APPLICATION(g_weak_ref_get(&app))) {
      g_application_release(application);
      g_object_unref(application);
    }
  }
};

AppHold::AppHold(GApplication* app) : cell_(std::make_shared<Cell>(app)) {}

bool AppHold::held() const { return cell_->taken; }

AppHold hold_application_of(GtkWidget* widget) {
  GtkWindow* window = window_of(widget);
  return AppHold(window ? G_APPLICATION(gtk_window_get_application(window)) : nullptr);
}

void release_app_hold(AppHold& hold) { hold.cell_->release(); }

}  // namespace quillet::ui
