// The assistant's Roblox page: an early download of the edition's client,
// which otherwise comes with the first launch.
#include <fmt/format.h>

#include "base/edition.h"
#include "base/job.h"
#include "provision/install.h"
#include "provision/installed.h"
#include "ui/job_poll.h"
#include "ui/setup_pages.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

// This text is used both when the page is built and when an install finishes, so the label reads
// the same in either case.
std::string installed_text(const Build& build) { return fmt::format("{} {} is installed", product_name(), build.version); }

// What the install job updates; it holds its widgets, so that an install that
// outlives the window still has them to update.
struct InstallPoll {
  Ref<GtkWidget> button, bar, label;

  // A progress message updates the text and the bar and returns early. Any other message is
  // handled as the job's end.
  void apply(WorkerMessage<Build>& message) {
    if (const auto* progress = message.as_progress()) {
      set_label_text(label, progress->text);
      advance_bar(bar, progress->fraction);
      return;
    }
    const Result<Build>& result = message.as_finished()->result;
    // The bar is hidden and the button enabled again on failure as well as on success, so the user
    // can retry.
    gtk_widget_set_visible(bar, FALSE);
    gtk_widget_set_sensitive(button, TRUE);
    set_label_text(label, result ? installed_text(*result) : result.error().message);
  }
};

// The poll is taken by value and moved into the follow_job callback. That callback then owns the
// widget references for as long as messages keep arriving.
void on_download_roblox_clicked(InstallPoll poll) {
  // The button stays disabled while the job runs, so a second click cannot start a second install.
  gtk_widget_set_sensitive(poll.button, FALSE);
  // The bar is reset to zero before it is shown, so a repeat run does not start at the last run's
  // fraction.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(poll.bar.get()), 0);
  gtk_widget_set_visible(poll.bar, TRUE);
  auto [sender, receiver] = make_channel<WorkerMessage<Build>>();
  // Only the sender goes to the detached worker. The receiver stays with follow_job, which hands
  // each message to apply.
  run_detached([sender = std::move(sender)]() mutable { install_job(std::move(sender)); });
  follow_job<WorkerMessage<Build>>(std::move(receiver),
                                   [poll = std::move(poll)](WorkerMessage<Build>& message) mutable {
                                     poll.apply(message);
                                   });
}

}  // namespace

GtkWidget* build_roblox_page() {
  PageBox box = is_studio()
                    ? page_box("Roblox Studio",
                               "Quillet Studio downloads the macOS Roblox Studio straight from Roblox (about 600 MB, "
                               "1.1 GB unpacked). You can also skip this; it downloads the first time you open Studio.")
                    : page_box("Roblox",
                               "Quillet downloads the macOS client straight from Roblox (about 150 MB). You can also "
                               "skip this; it downloads on the first Play.");
  GtkWidget* download = make_button(fmt::format("Download {} now", product_name()), {"suggested-action"});
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_visible(bar, FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Progress", -1);
  // When no build is found, the label starts empty.
  const auto build = read_installed_build();
  GtkWidget* label = make_wrapping_label("", {"dim-label"});
  if (build) set_label_text(label, installed_text(*build));
  for (GtkWidget* child : {download, bar, label}) gtk_box_append(GTK_BOX(box.content), child);
  // Each click builds a fresh InstallPoll from the three captured pointers.
  on_clicked(download, [=] { on_download_roblox_clicked(InstallPoll{Ref(download), Ref(bar), Ref(label)}); });
  return box.page;
}

}  // namespace quillet::ui
