// The Studio window: one per process, found again by its widget name.
#include "base/edition.h"
#include "ui/widgets.h"
#include "ui/windows.h"

namespace quillet::ui {

void show_studio_window(GtkApplication* app) {
  for (GList* item = gtk_application_get_windows(app); item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (g_strcmp0(gtk_widget_get_name(window), "studio-main") == 0) {
      gtk_window_present(GTK_WINDOW(window));
      return;
    }
  }
  // FIXME: the Studio, Settings and Advanced pages come with the Studio
  // window's own change; until then the window shows the edition's name.
  GtkWidget* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), "Quillet Studio");
  GtkWidget* window = adw_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Quillet Studio");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 680);
  gtk_widget_set_name(window, "studio-main");
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), page);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace quillet::ui
