// The Studio window: Studio, Settings and Advanced behind a view switcher,
// one window per process, found again by its widget name. The Studio page
// tells what is installed and which Wexmoor will run, starts Roblox Studio
// through the launch worker, updates or repairs the installed build on job
// threads, opens two folders of the prefix, and shows the machine checks
// found when the window was built.
//
// A button's handler borrows the widgets it changes (its siblings, the status
// page and the toast overlay above it), which live at least as long as the
// button. A poll, and the repair dialog, own theirs: a job or a launch
// outlives the window and keeps updating its widgets until it ends.
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/job.h"
#include "base/paths.h"
#include "launch/machine.h"
#include "launch/worker.h"
#include "provision/install.h"
#include "provision/installed.h"
#include "provision/prefix_commands.h"
#include "provision/processes.h"
#include "ui/app_hold.h"
#include "ui/compat.h"
#include "ui/main_window.h"
#include "ui/job_poll.h"
#include "ui/studio_pages.h"
#include "ui/widgets.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

constexpr const char* kWindowName = "studio-main";

// The widgets of the Studio page that its jobs and launches report into,
// borrowed by the page's handlers, and the window's settings.
struct StudioReport {
  GtkWidget* bar;
  GtkWidget* status;
  GtkWidget* status_page;
  SharedSettings settings;
};

void show_progress(GtkWidget* bar, GtkWidget* status, const Progress& progress) {
  set_label_text(status, progress.text);
  advance_bar(bar, progress.fraction);
}

// Follows an update or a repair. The button comes back, and the page says
// how it ended, at the first final result only.
struct BuildJobPoll {
  Ref<GtkWidget> bar, status, status_page;
  SharedSettings settings;
  Ref<GtkWidget> button;  // taken by the first final result
  std::string success;    // with the build's display version

  void apply(WorkerMessage<Build>& message) {
    if (const auto* progress = message.as_progress()) return show_progress(bar, status, *progress);
    gtk_widget_set_visible(bar, FALSE);
    const Ref<GtkWidget> taken = std::exchange(button, Ref<GtkWidget>());
    if (!taken) return;
    gtk_widget_set_sensitive(taken, TRUE);
    const Result<Build>& result = message.as_finished()->result;
    set_label_text(status, result ? fmt::format(fmt::runtime(success), result->version) : result.error().message);
    refresh_front_page_description(status_page, settings);
  }
};

void follow_build_job(GtkWidget* button, const StudioReport& report, Receiver<WorkerMessage<Build>> job,
                      std::string success) {
  gtk_widget_set_sensitive(button, FALSE);
  gtk_widget_set_visible(report.bar, TRUE);
  auto poll = std::make_shared<BuildJobPoll>(BuildJobPoll{Ref(report.bar), Ref(report.status), Ref(report.status_page),
                                                          report.settings, Ref(button), std::move(success)});
  follow_job<WorkerMessage<Build>>(std::move(job), [poll](WorkerMessage<Build>& message) { poll->apply(message); });
}

Receiver<WorkerMessage<Build>> start_build_job(void (*body)(Sender<WorkerMessage<Build>>)) {
  auto [sender, receiver] = make_channel<WorkerMessage<Build>>();
  run_detached([body, sender = std::move(sender)]() mutable { body(std::move(sender)); });
  return std::move(receiver);
}

void on_studio_update_clicked(GtkWidget* button, const StudioReport& report) {
  follow_build_job(button, report, start_build_job(install_job), "Roblox Studio {} is the current one");
}

// What the repair dialog's handler owns: the dialog may outlive the window.
struct RepairTarget {
  Ref<GtkWidget> button, bar, status, status_page;
  SharedSettings settings;
};

void on_repair_response(const std::string& response, const RepairTarget& target) {
  if (response != "repair") return;
  follow_build_job(target.button, StudioReport{target.bar, target.status, target.status_page, target.settings},
                   start_build_job(repair_job), "Roblox Studio {} is installed again");
}

void on_studio_repair_clicked(GtkWidget* button, const StudioReport& report) {
  GtkWidget* dialog = alert_dialog_new(
      "Repair Roblox Studio?",
      "This closes Roblox Studio, downloads it again and puts the prefix's system files back. Your places, "
      "plugins and settings are kept.");
  alert_dialog_add_response(dialog, "cancel", "Cancel");
  alert_dialog_add_response(dialog, "repair", "Repair");
  alert_dialog_set_response_appearance(dialog, "repair", ADW_RESPONSE_DESTRUCTIVE);
  alert_dialog_set_default_response(dialog, "cancel");
  alert_dialog_set_close_response(dialog, "cancel");
  const RepairTarget target{Ref(button), Ref(report.bar), Ref(report.status), Ref(report.status_page),
                            report.settings};
  on<void(GtkWidget*, const char*)>(dialog, "response", [target](GtkWidget*, const char* response) {
    on_repair_response(text_of(response), target);
  });
  alert_dialog_present(dialog, button);
}

// Follows one launch started with "Open Roblox Studio".
struct OpenStudioPoll {
  Ref<GtkWidget> bar, status, status_page, open;
  Ref<AdwToastOverlay> toasts;
  SharedSettings settings;
  AppHold hold;

  void apply(LaunchEvent& event) {
    std::visit([this](auto& e) { on(e); }, event);
  }
  void on(const launch_event::Progress& progress) { show_progress(bar, status, progress); }
  void on(const launch_event::Notice& notice) {
    show_toast(toasts, fmt::format("{}: {}", notice.title, notice.text));
  }
  void on(const launch_event::Launched&) {
    gtk_widget_set_visible(bar, FALSE);
    gtk_widget_set_sensitive(open, TRUE);
    set_label_text(status, "Roblox Studio is running");
    // A launch that installed a build shows its version.
    refresh_front_page_description(status_page, settings);
  }
  void on(const launch_event::WindowShown&) {}
  void on(const launch_event::Failed& failed) {
    gtk_widget_set_visible(bar, FALSE);
    set_label_text(status, failed.message);
    gtk_widget_set_sensitive(open, TRUE);
    release_app_hold(hold);
  }
  void on(const launch_event::Exited&) {
    // Another Studio of ours may still run, started here or elsewhere.
    if (versions_in_use().empty()) set_label_text(status, "");
    release_app_hold(hold);
  }
};

void on_open_studio_clicked(GtkWidget* open, const StudioReport& report, AdwToastOverlay* toasts) {
  gtk_widget_set_sensitive(open, FALSE);
  gtk_widget_set_visible(report.bar, TRUE);
  GtkApplication* app = gtk_window_get_application(window_of(open));
  auto poll = std::make_shared<OpenStudioPoll>(OpenStudioPoll{Ref(report.bar), Ref(report.status),
                                                              Ref(report.status_page), Ref(open), Ref(toasts),
                                                              report.settings, AppHold(G_APPLICATION(app))});
  // The launch gets the settings as the file holds them now; later changes
  // are not its.
  SharedSettings settings = report.settings;
  follow_job<LaunchEvent>(spawn_launch_worker(settings.copy_now(), std::nullopt),
                          [poll](LaunchEvent& event) { poll->apply(event); });
}

// Shows a folder of the prefix in the file manager, creating it first. The
// prefix itself is made by the first launch, not here.
void open_prefix_folder(GtkWidget* button, AdwToastOverlay* toasts, const Path& folder) {
  if (!quillet::is_directory(prefix_dir() / "root")) {
    show_toast(toasts, "Open Roblox Studio once first; its folders are made on the first launch");
    return;
  }
  if (auto made = create_dirs(folder); !made) {
    show_toast(toasts, made.error().message);
    return;
  }
  file_launcher_launch(folder.native(), button, false,
                       [toasts = Ref(toasts), folder](std::optional<LaunchFailure> failure) {
                         if (failure) show_toast(toasts, fmt::format("Folder: {}", display(folder)));
                       });
}

GtkWidget* make_flat_button(const char* label, const char* tooltip) {
  GtkWidget* button = make_button(label, {"flat"});
  if (tooltip) gtk_widget_set_tooltip_text(button, tooltip);
  return button;
}

GtkWidget* build_studio_page(const SharedSettings& settings, AdwToastOverlay* toasts) {
  // The settings were read from the file just now.
  const FrontPage front = make_front_page("Quillet Studio", settings, "Open Roblox Studio", 380);
  GtkWidget *status_page = front.page, *open = front.button, *bar = front.bar, *status = front.status;

  GtkWidget* buttons = make_hbox(6);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  GtkWidget* plugins = make_flat_button("Plugins folder", "Where Studio loads your local plugins from");
  GtkWidget* documents = make_flat_button("Documents", "The prefix's Documents folder, with Studio's autosaves");
  GtkWidget* update = make_flat_button("Update", nullptr);
  GtkWidget* repair = make_flat_button("Repair…", "Download Studio again and put the prefix's system files back");
  for (GtkWidget* button : {plugins, documents, update, repair}) gtk_box_append(GTK_BOX(buttons), button);

  gtk_box_append(GTK_BOX(front.column), buttons);
  gtk_box_append(GTK_BOX(front.column), machine_notice_banners(settings.get()));

  // Borrowed: the bar and the label are the buttons' siblings, the status
  // page and the overlay their ancestors.
  const StudioReport report{bar, status, status_page, settings};
  on_clicked(open, [open, report, toasts] { on_open_studio_clicked(open, report, toasts); });
  on_clicked(update, [update, report] { on_studio_update_clicked(update, report); });
  on_clicked(repair, [repair, report] { on_studio_repair_clicked(repair, report); });
  on_clicked(plugins, [plugins, toasts] { open_prefix_folder(plugins, toasts, studio_plugins_dir()); });
  on_clicked(documents,
             [documents, toasts] { open_prefix_folder(documents, toasts, prefix_home_dir() / "Documents"); });
  return status_page;
}

}  // namespace

std::string studio_status_text(const Config& config) { return front_page_description(config); }

void show_studio_window(GtkApplication* app, const std::optional<Error>& unsaved) {
  for (GList* item = gtk_application_get_windows(app); item; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (g_strcmp0(gtk_widget_get_name(window), kWindowName) == 0) {
      gtk_window_present(GTK_WINDOW(window));
      if (unsaved) show_unsaved_settings(window, *unsaved);
      return;
    }
  }

  const SharedSettings settings = SharedSettings::load();
  GtkWidget* toasts = adw_toast_overlay_new();
  GtkWidget* stack = adw_view_stack_new();
  AdwToastOverlay* overlay = ADW_TOAST_OVERLAY(toasts);
  adw_view_stack_add_titled_with_icon(ADW_VIEW_STACK(stack), build_studio_page(settings, overlay), "studio",
                                      "Studio", "media-playback-start-symbolic");
  adw_view_stack_add_titled_with_icon(ADW_VIEW_STACK(stack), build_studio_settings_page(settings, overlay),
                                      "settings", "Settings", "emblem-system-symbolic");
  adw_view_stack_add_titled_with_icon(ADW_VIEW_STACK(stack), build_studio_advanced_page(settings, overlay),
                                      "advanced", "Advanced", "applications-engineering-symbolic");
  GtkWidget* window = present_main_window(app, "Quillet Studio", 760, 680, overlay, stack, settings, unsaved);
  gtk_widget_set_name(window, kWindowName);
}

}  // namespace quillet::ui
