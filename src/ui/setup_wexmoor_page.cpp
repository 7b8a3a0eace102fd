// The assistant's Wexmoor page: a binary the user has, a runner that the
// companion launcher Pommel installed, or Quillet's own build downloaded
// here. Each choice is saved at once (while the settings file cannot be
// read, it stays in the assistant's record); the status line tells which
// Wexmoor a launch would use with the settings as they are now.
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/job.h"
#include "base/paths.h"
#include "provision/runners.h"
#include "provision/runtime_download.h"
#include "provision/runtime_locate.h"
#include "ui/compat.h"
#include "ui/job_poll.h"
#include "ui/outside_text.h"
#include "ui/preference_rows.h"
#include "ui/setup_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// Which Wexmoor a launch would use with `config`.
void show_runtime_status(const Config& config, GtkWidget* status) {
  const auto runtime = locate_runtime(config);
  if (!runtime) {
    set_label_text(status, "No Wexmoor found yet");
    return;
  }
  const std::string path = display(*runtime);
  const std::string markup = fmt::format("Using <b>{}</b>", escape_markup(shown_text(path)));
  gtk_label_set_markup(GTK_LABEL(status), markup.c_str());
  note_outside_text(status, "Using " + path);
}

// What a Wexmoor download updates. It holds its widgets, so that a download
// that outlives the window still has them to update.
struct RuntimeDownloadPoll {
  SharedSettings settings;
  Ref<GtkWidget> button, bar, label, status;

  void apply(WorkerMessage<Path>& message) {
    if (const auto* progress = message.as_progress()) {
      set_label_text(label, progress->text);
      advance_bar(bar, progress->fraction);
      return;
    }
    const Result<Path>& result = message.as_finished()->result;
    gtk_widget_set_visible(bar, FALSE);
    gtk_widget_set_sensitive(button, TRUE);
    if (result) {
      // The managed copy is where the job put it; an empty path finds it,
      // also when a binary was chosen meanwhile.
      write_setting(settings, [](Config& config) { config.wexmoor.clear(); });
      set_label_text(label, "Wexmoor is ready");
    } else {
      set_label_text(label, result.error().message);
    }
    show_runtime_status(settings.get(), status);
  }
};

void on_download_runtime_clicked(RuntimeDownloadPoll poll) {
  gtk_widget_set_sensitive(poll.button, FALSE);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(poll.bar.get()), 0);
  gtk_widget_set_visible(poll.bar, TRUE);
  auto [sender, receiver] = make_channel<WorkerMessage<Path>>();
  run_detached([sender = std::move(sender)]() mutable {
    runtime_download_job(std::move(sender), RuntimeSource::OwnBuild);
  });
  follow_job<WorkerMessage<Path>>(std::move(receiver),
                                  [poll = std::move(poll)](WorkerMessage<Path>& message) mutable {
                                    poll.apply(message);
                                  });
}

void on_choose_runtime_clicked(GtkWidget* button, SharedSettings settings, GtkWidget* status) {
  // The dialog may outlive the window; its answer still lands in the settings.
  file_dialog_open(button, "Choose Wexmoor",
                   [settings, status = Ref(status)](std::optional<std::string> path) {
                     if (!path) return;  // cancelled, failed, or not a local file
                     write_setting(settings, [&](Config& config) { config.wexmoor = *path; });
                     show_runtime_status(settings.get(), status);
                   });
}

// "Choose one" keeps whatever was chosen before.
GtkWidget* runner_row(const SharedSettings& settings, std::vector<Runner> runners, GtkWidget* status) {
  return runner_row_new(settings, std::move(runners), [settings, status](const std::string& path) {
    write_setting(settings, [&](Config& config) { config.wexmoor = path; });
    show_runtime_status(settings.get(), status);
  });
}

std::string_view wexmoor_body() {
  if (!is_studio())
    return "Wexmoor is what runs macOS programs on Linux. Use one you have, or download one. Both have voice chat "
           "and Ctrl for copy and paste. Quillet's build also keeps the cursor in sync after switching windows, but "
           "needs SDL 3.4 and a recent distro; the official one runs anywhere.";
  if (in_flatpak())
    return "Wexmoor is what runs macOS programs on Linux. Quillet Studio comes with Quillet's build, which has the "
           "fixes Studio needs. You can choose another binary instead, here or later in Settings; it has to run "
           "inside the Flatpak.";
  return "Wexmoor is what runs macOS programs on Linux. Use one you have, or download one. Quillet's build has the "
         "fixes Studio needs (drag and drop between its panels, video, a quiet idle loop) but needs SDL 3.4 and a "
         "recent distro; the official one runs anywhere.";
}

}  // namespace

GtkWidget* build_wexmoor_page(const SharedSettings& settings) {
  PageBox box = page_box("Wexmoor", wexmoor_body());
  const bool flatpak = in_flatpak();

  GtkWidget* status = make_wrapping_label("");
  show_runtime_status(settings.get(), status);
  // A choice that cannot be saved is taken back: the status tells what is
  // stored again, as it does for the file's record taken over.
  show_setting(status, settings, [status](const Config& config) { show_runtime_status(config, status); });
  GtkWidget* choose = make_button("Choose a Wexmoor binary…");
  gtk_box_append(GTK_BOX(box.content), status);
  gtk_box_append(GTK_BOX(box.content), choose);

  // Pommel's runners are looked for only where this page can be shown.
  std::vector<Runner> runners;
  if (is_studio() || !flatpak) runners = list_runners();
  GtkWidget* runner_list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(runner_list), GTK_SELECTION_NONE);
  gtk_widget_add_css_class(runner_list, "boxed-list");
  gtk_widget_set_visible(runner_list, !runners.empty());
  gtk_list_box_append(GTK_LIST_BOX(runner_list), runner_row(settings, std::move(runners), status));
  gtk_box_append(GTK_BOX(box.content), runner_list);

  GtkWidget* download = make_button("Download Quillet's Wexmoor", {"suggested-action"});
  gtk_widget_set_visible(download, !flatpak);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_visible(bar, FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Progress", -1);
  GtkWidget* download_label = make_wrapping_label("", {"dim-label"});
  for (GtkWidget* child : {download, bar, download_label}) gtk_box_append(GTK_BOX(box.content), child);

  on_clicked(choose, [choose, settings, status] { on_choose_runtime_clicked(choose, settings, status); });
  on_clicked(download, [=] {
    on_download_runtime_clicked(
        RuntimeDownloadPoll{settings, Ref(download), Ref(bar), Ref(download_label), Ref(status)});
  });
  return box.page;
}

}  // namespace quillet::ui
