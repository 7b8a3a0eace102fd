// The launch window: all that a Roblox link shows. It starts the launch
// worker, follows it, hides once the game's window is up, closes when the
// game exits and stays with the error when the launch fails. Its AppHold keeps
// the process alive while the game runs, with or without the window.
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "launch/worker.h"
#include "ui/app_hold.h"
#include "ui/compat.h"
#include "ui/job_poll.h"
#include "ui/widgets.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

struct LaunchWindowPoll {
  Ref<GtkWidget> window, title, spinner, bar, status;
  std::string product;
  AppHold hold;
  bool window_gone = false;  // the user closed it, or the game exited

  void apply(LaunchEvent& event) {
    std::visit([this](auto& e) { on(e); }, event);
  }

  void on(const launch_event::Progress& progress) {
    set_label_text(status, progress.text);
    if (!progress.fraction) return;  // a bar shown earlier keeps its last fraction
    gtk_widget_set_visible(spinner, FALSE);
    gtk_widget_set_visible(bar, TRUE);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar.get()), *progress.fraction);
  }
  void on(const launch_event::Notice&) {}  // the machine checks are not this window's to show
  void on(const launch_event::Launched&) {
    gtk_widget_set_visible(bar, FALSE);
    gtk_widget_set_visible(spinner, TRUE);
    set_label_text(status, "");
    set_label_text(title, fmt::format("Opening {}", product));
  }
  void on(const launch_event::WindowShown&) {
    if (!window_gone) gtk_widget_set_visible(window, FALSE);
  }
  void on(const launch_event::Failed& failed) {
    set_label_text(title, fmt::format("{} could not start", product));
    set_label_text(status, failed.message);
    gtk_widget_set_visible(spinner, FALSE);
    gtk_widget_set_visible(bar, FALSE);
    if (!window_gone) gtk_window_present(GTK_WINDOW(window.get()));
    release_app_hold(hold);
  }
  void on(const launch_event::Exited&) {
    release_app_hold(hold);
    // Destroyed rather than closed: a window that was never shown is not
    // realized, and the toolkit ignores a close request for it.
    if (!window_gone) gtk_window_destroy(GTK_WINDOW(window.get()));
    window_gone = true;
  }
};

}  // namespace

void show_launch_window(GtkApplication* app, const std::string& link, bool hidden) {
  // The window's own settings, handed whole to the launch.
  Config config = load_config();
  follow_launch_in_window(app, spawn_launch_worker(std::move(config), link), hidden);
}

void follow_launch_in_window(GtkApplication* app, Receiver<LaunchEvent> launch, bool hidden) {
  const std::string product(product_name());

  GtkWidget* box = make_vbox(14);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  set_margins(box, 28, 28, 28, 28);
  GtkWidget* logo = logo_image();
  gtk_image_set_pixel_size(GTK_IMAGE(logo), 96);
  GtkWidget* title = make_label(fmt::format("Starting {}", product), {"title-3"});
  GtkWidget* spinner = spinner_new();
  gtk_widget_set_size_request(spinner, 24, 24);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_visible(bar, FALSE);
  GtkWidget* status = make_wrapping_label("", {"dim-label"});
  for (GtkWidget* child : {logo, title, spinner, bar, status}) gtk_box_append(GTK_BOX(box), child);

  GtkWidget* window = adw_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), is_studio() ? "Quillet Studio" : "Quillet");
  gtk_window_set_default_size(GTK_WINDOW(window), 340, -1);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), box);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Progress", -1);
  if (!hidden) gtk_window_present(GTK_WINDOW(window));

  auto poll = std::make_shared<LaunchWindowPoll>(LaunchWindowPoll{
      Ref(window), Ref(title), Ref(spinner), Ref(bar), Ref(status), product, AppHold(G_APPLICATION(app))});
  // Weak: the poll holds the window, and the window must not hold the poll.
  on<void(GtkWidget*)>(window, "destroy", [weak = std::weak_ptr(poll)](GtkWidget*) {
    if (auto alive = weak.lock()) alive->window_gone = true;
  });
  follow_job<LaunchEvent>(std::move(launch), [poll](LaunchEvent& event) { poll->apply(event); });
}

}  // namespace quillet::ui
