#include "ui/shared_settings.h"

#include <fmt/format.h>

#include <vector>

namespace quillet::ui {

SharedSettings SharedSettings::load() {
  LoadedConfig loaded = read_config();
  SharedSettings settings(std::move(loaded.config));
  settings.state_->stamp = std::move(loaded.stamp);
  settings.state_->unreadable = std::move(loaded.unreadable);
  return settings;
}

SharedSettings::SharedSettings(Config config) : state_(std::make_shared<State>()) {
  state_->record = std::move(config);
}

Status SharedSettings::change(const std::function<void(Config&)>& change, Failures failures) {
  if (state_->showing) return {};
  // The change is made to what the file holds now. A file that no longer
  // holds what the record was read from or saved as has changed since (by
  // hand, in another window or another process): its record is taken over,
  // so that the save writes this one change over it and nothing else of
  // this record. A file that is gone holds nothing to keep.
  const bool taken_over = take_over_changed_file();
  // Made on a copy, which becomes the record once it is saved.
  Config changed = state_->record;
  change(changed);
  Result<ConfigStamp> saved = state_->unreadable ? Result<ConfigStamp>(*state_->unreadable)
                                                 : save_config(changed, FileChecked::JustNow);
  if (saved) {
    state_->record = std::move(changed);
    state_->stamp = std::move(*saved);
    // Shown once the change is made, so that the control that made it never
    // shows the value it had.
    if (taken_over) show_views();
    return {};
  }
  show_views();
  if (failures == Failures::Watcher && state_->failures) state_->failures(saved.error());
  return saved.error();
}

void SharedSettings::follow_file() {
  if (!state_->showing && take_over_changed_file()) show_views();
}

bool SharedSettings::take_over_changed_file() {
  std::optional<LoadedConfig> found = read_config_if_changed(state_->stamp);
  const bool taken_over = found && found->stamp;
  if (taken_over) {
    state_->record = std::move(found->config);
    state_->stamp = std::move(found->stamp);
  }
  set_unreadable(found ? std::move(found->unreadable) : std::nullopt);
  return taken_over;
}

void SharedSettings::replace(Config config, std::optional<ConfigStamp> stamp) {
  state_->record = std::move(config);
  state_->stamp = std::move(stamp);
  set_unreadable(std::nullopt);
  show_views();
}

bool SharedSettings::file_holds_record() const { return state_->stamp && config_still_holds(*state_->stamp); }

void SharedSettings::note_unreadable(Error why) { set_unreadable(std::move(why)); }

void SharedSettings::watch_unreadable(std::function<void(const std::optional<Error>&)> watcher) {
  state_->watcher = std::move(watcher);
}

SharedSettings::ViewId SharedSettings::add_view(std::function<void(const Config&)> show) {
  const ViewId id = state_->next_view++;
  state_->views.emplace(id, std::move(show));
  return id;
}

void SharedSettings::remove_view(ViewId id) { state_->views.erase(id); }

void SharedSettings::watch_failures(std::function<void(const Error&)> watcher) {
  state_->failures = std::move(watcher);
}

void SharedSettings::show_views() {
  state_->showing = true;
  // A view may remove views (a list dropping its rows): walk a copy of the ids.
  std::vector<ViewId> ids;
  for (const auto& [id, show] : state_->views) ids.push_back(id);
  for (ViewId id : ids) {
    const auto found = state_->views.find(id);
    if (found == state_->views.end()) continue;
    const auto show = found->second;  // the view may remove itself
    show(state_->record);
  }
  state_->showing = false;
}

void SharedSettings::set_unreadable(std::optional<Error> why) {
  const bool same = why.has_value() == state_->unreadable.has_value() &&
                    (!why || why->message == state_->unreadable->message);
  state_->unreadable = std::move(why);
  if (!same && state_->watcher) state_->watcher(state_->unreadable);
}

std::string unreadable_settings_text(const Error& why) {
  return fmt::format("{}. Nothing is saved until it is fixed.", why.message);
}

}  // namespace quillet::ui
