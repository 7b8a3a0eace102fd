#include "ui/main_window.h"

#include <fmt/format.h>

#include "base/edition.h"
#include "base/paths.h"
#include "launch/machine.h"
#include "provision/installed.h"
#include "provision/runtime_locate.h"
#include "ui/compat.h"
#include "ui/preference_rows.h"
#include "ui/widgets.h"

namespace quillet::ui {

namespace {

// The window's toast overlay, a descendant of the window (not owned).
constexpr const char* kToastsKey = "quillet-main-window-toasts";
// What a front page's description shows (owned): the line on the installed
// build, as last read, and the Wexmoor setting the runtime's line is of.
constexpr const char* kShownKey = "quillet-front-page-shown";
struct FrontPageShown {
  std::string build_line;
  std::string wexmoor;
};

FrontPageShown& shown_on(GtkWidget* page) {
  return *static_cast<FrontPageShown*>(g_object_get_data(G_OBJECT(page), kShownKey));
}

std::string build_line() {
  const auto build = read_installed_build();
  return build ? fmt::format("{} {}", product_name(), build->version)
               : fmt::format("{} not installed yet", product_name());
}

std::string runtime_line(const Config& config) {
  const auto runtime = locate_runtime(config);
  return runtime ? fmt::format("Wexmoor: {}", display(*runtime)) : "Wexmoor not found";
}

// Shows the page's description with its build line as last read: the
// installed build changes only by a job, and its version may be long.
void show_description(GtkWidget* page, const Config& config) {
  FrontPageShown& shown = shown_on(page);
  shown.wexmoor = config.wexmoor;
  set_status_description(page, fmt::format("{}\n{}", shown.build_line, runtime_line(config)));
}

}  // namespace

std::string front_page_description(const Config& config) {
  return fmt::format("{}\n{}", build_line(), runtime_line(config));
}

GtkWidget* present_main_window(GtkApplication* app, const char* title, int width, int height,
                               AdwToastOverlay* toasts, GtkWidget* stack, const SharedSettings& settings,
                               const std::optional<Error>& unsaved) {
  // Only the page shown is measured: a stack as large as its largest page
  // lays out every page whenever the window does, the hidden settings
  // pages of many rows included.
  adw_view_stack_set_hhomogeneous(ADW_VIEW_STACK(stack), FALSE);
  adw_view_stack_set_vhomogeneous(ADW_VIEW_STACK(stack), FALSE);
  adw_toast_overlay_set_child(toasts, stack);
  GtkWidget* switcher = adw_view_switcher_new();
  adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_STACK(stack));
  adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_WIDE);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);
  GtkWidget* view = toolbar_view_new();
  toolbar_view_add_top_bar(view, header);
  toolbar_view_add_top_bar(view, unreadable_settings_banner(settings));
  toolbar_view_set_content(view, GTK_WIDGET(toasts));
  // The settings may outlive the window (a job's poll holds them).
  SharedSettings(settings).watch_failures([weak = WeakRef(toasts)](const Error& error) {
    if (const Ref<AdwToastOverlay> shown = weak.lock()) show_toast(shown, save_failed_text(error));
  });

  GtkWidget* window = adw_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), view);
  g_object_set_data(G_OBJECT(window), kToastsKey, toasts);
  gtk_window_present(GTK_WINDOW(window));
  if (unsaved) show_unsaved_settings(window, *unsaved);
  return window;
}

void show_unsaved_settings(GtkWidget* window, const Error& why) {
  if (auto* toasts = static_cast<AdwToastOverlay*>(g_object_get_data(G_OBJECT(window), kToastsKey)))
    show_toast(toasts, save_failed_text(why));
}

FrontPage make_front_page(const char* title, const SharedSettings& settings, const char* button, int width) {
  FrontPage out;
  out.page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(out.page), title);
  if (GdkTexture* logo = texture_from_png(edition_logo_png())) {
    adw_status_page_set_paintable(ADW_STATUS_PAGE(out.page), GDK_PAINTABLE(logo));
    g_object_unref(logo);
  }
  g_object_set_data_full(G_OBJECT(out.page), kShownKey, new FrontPageShown,
                         [](gpointer data) { delete static_cast<FrontPageShown*>(data); });
  refresh_front_page_description(out.page, settings);
  // What a launch would use now: the page follows the record's Wexmoor,
  // changed here or in the file.
  follow_setting(out.page, settings, [page = out.page](const Config& record) {
    if (record.wexmoor != shown_on(page).wexmoor) show_description(page, record);
  });

  out.column = make_vbox(12);
  gtk_widget_set_size_request(out.column, width, -1);
  out.button = make_button(button, {"suggested-action", "pill"});
  gtk_widget_set_halign(out.button, GTK_ALIGN_CENTER);
  out.bar = gtk_progress_bar_new();
  gtk_widget_set_visible(out.bar, FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(out.bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Progress", -1);
  out.status = make_wrapping_label("", {"dim-label"});
  for (GtkWidget* child : {out.button, out.bar, out.status}) gtk_box_append(GTK_BOX(out.column), child);
  // Centred at its width by a clamp rather than by its alignment: a centred
  // box takes the width its labels ask for, and a long message asks for the
  // whole page. The clamp sits in a plain box, out of reach of the status
  // page's styles for its own clamp (which would double the spacing).
  GtkWidget* clamp = adw_clamp_new();
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), width);
  adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), width);
  adw_clamp_set_child(ADW_CLAMP(clamp), out.column);
  GtkWidget* holder = make_vbox(0);
  gtk_box_append(GTK_BOX(holder), clamp);
  adw_status_page_set_child(ADW_STATUS_PAGE(out.page), holder);
  return out;
}

void refresh_front_page_description(GtkWidget* page, const SharedSettings& settings) {
  shown_on(page).build_line = build_line();
  show_description(page, settings.get());
}

GtkWidget* machine_notice_banners(const Config& config) {
  GtkWidget* box = make_vbox(6);
  for (const Notice& notice : machine_notices(config.nvidia_only, config.pause_wallpaper, std::nullopt)) {
    GtkWidget* banner = banner_new(fmt::format("{}: {}", notice.title, notice.text).c_str());
    banner_set_revealed(banner, true);
    gtk_box_append(GTK_BOX(box), banner);
  }
  return box;
}

}  // namespace quillet::ui
