// The player's main window: Play, Settings and Profiles behind a view
// switcher. The Play page tells what is installed and which Wexmoor will run,
// shows the machine checks found when the window was built, and starts the
// game through the launch worker, following it until the client exits.
#include "ui/player_window.h"

#include <memory>
#include <variant>

#include <fmt/format.h>

#include "launch/machine.h"
#include "launch/worker.h"
#include "ui/app_hold.h"
#include "ui/compat.h"
#include "ui/main_window.h"
#include "ui/job_poll.h"
#include "ui/pages.h"
#include "ui/widgets.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

// What a launch from Play reports into. A poll owns it: the launch may
// outlive the window.
struct PlayPage {
  Ref<GtkWidget> status_page, play, bar, status;
  Ref<AdwToastOverlay> toasts;
  SharedSettings settings;
};

// The same widgets, borrowed by the Play button's handler (the button, its
// siblings and its ancestors live at least as long as it) and by the status
// page's own record for follow_play_launch, with the window's settings.
struct PlayWidgets {
  GtkWidget *status_page, *play, *bar, *status;
  AdwToastOverlay* toasts;
  SharedSettings settings;
};

// Follows one launch started with Play.
struct PlayPoll {
  std::shared_ptr<PlayPage> page;
  AppHold hold;

  void apply(LaunchEvent& event) {
    std::visit([this](auto& e) { on(e); }, event);
  }
  void on(const launch_event::Progress& progress) {
    set_label_text(page->status, progress.text);
    advance_bar(page->bar, progress.fraction);
  }
  void on(const launch_event::Notice& notice) {
    show_toast(page->toasts, fmt::format("{}: {}", notice.title, notice.text));
  }
  void on(const launch_event::Launched& launched) {
    gtk_widget_set_visible(page->bar, FALSE);
    set_label_text(page->status, launched.profile ? fmt::format("Roblox is running ({} profile)", *launched.profile)
                                                  : std::string("Roblox is running"));
    // An install made by this launch shows its new version.
    refresh_front_page_description(page->status_page, page->settings);
  }
  void on(const launch_event::WindowShown&) {}
  void on(const launch_event::Failed& failed) {
    gtk_widget_set_visible(page->bar, FALSE);
    set_label_text(page->status, failed.message);
    gtk_widget_set_sensitive(page->play, TRUE);
    release_app_hold(hold);
  }
  void on(const launch_event::Exited&) {
    set_label_text(page->status, "");
    gtk_widget_set_sensitive(page->play, TRUE);
    release_app_hold(hold);
  }
};

constexpr const char* kPlayPageKey = "quillet-play-page";

void follow(const PlayWidgets& widgets, Receiver<LaunchEvent> launch) {
  gtk_widget_set_sensitive(widgets.play, FALSE);
  gtk_widget_set_visible(widgets.bar, TRUE);
  GtkApplication* app = gtk_window_get_application(window_of(widgets.play));
  auto page = std::make_shared<PlayPage>(PlayPage{Ref(widgets.status_page), Ref(widgets.play), Ref(widgets.bar),
                                                  Ref(widgets.status), Ref(widgets.toasts), widgets.settings});
  auto poll = std::make_shared<PlayPoll>(PlayPoll{page, AppHold(G_APPLICATION(app))});
  follow_job<LaunchEvent>(std::move(launch), [poll](LaunchEvent& event) { poll->apply(event); });
}

void on_play_clicked(const PlayWidgets& widgets) {
  // The launch gets the settings as the file holds them now; later changes
  // are not its.
  SharedSettings settings = widgets.settings;
  follow(widgets, spawn_launch_worker(settings.copy_now(), std::nullopt));
}

GtkWidget* build_play_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  // The settings were read from the file just now.
  const FrontPage front = make_front_page("Quillet", settings, "Play", 360);
  gtk_box_append(GTK_BOX(front.column), machine_notice_banners(settings.get()));
  GtkWidget *status_page = front.page, *play = front.button, *bar = front.bar, *status = front.status;

  const PlayWidgets widgets{status_page, play, bar, status, toasts, settings};
  on_clicked(play, [widgets] { on_play_clicked(widgets); });
  g_object_set_data_full(G_OBJECT(status_page), kPlayPageKey, new PlayWidgets(widgets),
                         [](gpointer data) { delete static_cast<PlayWidgets*>(data); });
  return status_page;
}

}  // namespace

void follow_play_launch(GtkWidget* play_page, Receiver<LaunchEvent> launch) {
  if (const auto* widgets = static_cast<const PlayWidgets*>(g_object_get_data(G_OBJECT(play_page), kPlayPageKey)))
    follow(*widgets, std::move(launch));
}

std::string play_status_text(const Config& config) { return front_page_description(config); }

void show_main_window(GtkApplication* app, const std::optional<Error>& unsaved) {
  const SharedSettings settings = SharedSettings::load();
  GtkWidget* toasts = adw_toast_overlay_new();
  GtkWidget* stack = adw_view_stack_new();
  AdwToastOverlay* overlay = ADW_TOAST_OVERLAY(toasts);
  adw_view_stack_add_titled_with_icon(ADW_VIEW_STACK(stack), build_play_page(settings, overlay), "play", "Play",
                                      "media-playback-start-symbolic");
  adw_view_stack_add_titled_with_icon(ADW_VIEW_STACK(stack), build_settings_page(settings, overlay), "settings",
                                      "Settings", "emblem-system-symbolic");
  adw_view_stack_add_titled_with_icon(ADW_VIEW_STACK(stack), build_profiles_page(settings, overlay), "profiles",
                                      "Profiles", "view-list-symbolic");
  present_main_window(app, "Quillet", 720, 640, overlay, stack, settings, unsaved);
}

}  // namespace quillet::ui
