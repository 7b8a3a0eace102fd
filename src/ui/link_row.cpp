#include "ui/link_row.h"

#include <fmt/format.h>

#include "base/edition.h"
#include "base/job.h"
#include "desktop/desktop.h"
#include "ui/app_hold.h"
#include "ui/compat.h"
#include "ui/job_poll.h"
#include "ui/preference_rows.h"
#include "ui/widgets.h"

namespace quillet::ui {
namespace {

void set_subtitle(GtkWidget* row, const char* text) { adw_action_row_set_subtitle(ADW_ACTION_ROW(row), text); }

void on_use_clicked(const LinkRowTexts& texts, GtkWidget* button, GtkWidget* row, AdwToastOverlay* toasts) {
  gtk_widget_set_sensitive(button, FALSE);
  auto job = start_job<void>([](const ProgressFn&) { return install_desktop_entries(true); });
  // The poll may outlive the window: it owns its widgets, and holds the
  // application so that closing the last window does not cut the entries
  // off half-written.
  follow_job<WorkerMessage<void>>(
      std::move(job), [texts, button = Ref(button), row = Ref(row), toasts = Ref(toasts),
                       hold = hold_application_of(button)](WorkerMessage<void>& message) {
        const auto* finished = message.as_finished();
        if (!finished) return;
        gtk_widget_set_sensitive(button, TRUE);
        if (!finished->result) {
          show_toast(toasts, finished->result.error().message);
          return;
        }
        set_subtitle(row, texts.ours);
        show_toast(toasts, texts.done_toast);
      });
}

}  // namespace

GtkWidget* link_handler_row(const LinkRowTexts& texts, AdwToastOverlay* toasts, bool flatpak) {
  if (flatpak) {
    const auto schemes = link_schemes();
    GtkWidget* row = plain_row_new(texts.title, fmt::format("Run on the host: xdg-mime default {}.desktop {} {}",
                                                            link_handler_id(), schemes[0], schemes[1]));
    action_row_set_subtitle_selectable(row, true);
    return row;
  }
  GtkWidget* row = plain_row_new(texts.title, "");
  // A click that has already succeeded is not overwritten by a late answer.
  auto query = start_job<bool>([](const ProgressFn&) -> Result<bool> { return is_default_link_handler(); });
  follow_job<WorkerMessage<bool>>(std::move(query), [texts, row = Ref(row)](WorkerMessage<bool>& message) {
    const auto* finished = message.as_finished();
    if (!finished || !text_of(adw_action_row_get_subtitle(ADW_ACTION_ROW(row.get()))).empty()) return;
    set_subtitle(row, finished->result && *finished->result ? texts.ours : texts.others);
  });
  GtkWidget* button = make_button(texts.button);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
  // The button lives inside the row, which lives inside the page with the overlay.
  on_clicked(button, [texts, button, row, toasts] { on_use_clicked(texts, button, row, toasts); });
  return row;
}

}  // namespace quillet::ui
