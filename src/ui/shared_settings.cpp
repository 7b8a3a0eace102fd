#include "ui/shared_settings.h"

#include <fmt/format.h>

#include <utility>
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
  return change_if_needed(
      [&](Config& config) {
        change(config);
        return true;
      },
      failures);
}

Status SharedSettings::change_if_needed(const std::function<bool(Config&)>& change, Failures failures) {
  if (state_->showing) return {};
  // The change is made to what the file holds now. A file that no longer
  // holds what the record was read from or saved as has changed since (by
  // hand, in another window or another process): its record is taken over,
  // so that the save writes this one change over it and nothing else of
  // this record. A file that is gone holds nothing to keep.
  FileNow file = take_over_changed_file();
  // Made to the record itself, which may hold many flags and is costly to
  // copy. A file that holds the record gives it back should the save fail;
  // a record that stands in for a file gone or unreadable is kept aside.
  std::optional<Config> before;
  if (!file.holds_record) before = state_->record;
  const bool changed_any = change(state_->record);
  if (!changed_any && file.holds_record) {
    if (file.replaced) show_views(&*file.replaced);
    return {};
  }
  Result<ConfigStamp> saved = state_->unreadable ? Result<ConfigStamp>(*state_->unreadable)
                                                 : save_config(state_->record, FileChecked::JustNow);
  if (saved) {
    state_->stamp = std::move(*saved);
    // Shown once the change is made, so that the control that made it never
    // shows the value it had.
    show_views(file.replaced ? &*file.replaced : nullptr);
    return {};
  }
  // The change is taken back. The file's record, when taken over, is shown
  // first; then the views that show the change show the record again.
  Config changed = std::move(state_->record);
  if (before) state_->record = std::move(*before);
  else set_back_to_file();
  if (file.replaced) show_views(&*file.replaced);
  show_views(&changed);
  if (failures == Failures::Watcher && state_->failures) state_->failures(saved.error());
  return saved.error();
}

void SharedSettings::set_back_to_file() {
  // The save left the file as it was, holding the record; should it have
  // changed meanwhile, what it holds now is the record.
  LoadedConfig found = read_config();
  state_->record = std::move(found.config);
  state_->stamp = std::move(found.stamp);
  set_unreadable(std::move(found.unreadable));
}

void SharedSettings::follow_file() {
  if (state_->showing) return;
  if (FileNow file = take_over_changed_file(); file.replaced) show_views(&*file.replaced);
}

SharedSettings::FileNow SharedSettings::take_over_changed_file() {
  std::optional<LoadedConfig> found = read_config_if_changed(state_->stamp);
  FileNow file;
  // Nothing found: the file holds the bytes the record came with.
  file.holds_record = !found || found->stamp;
  if (found && found->stamp) {
    file.replaced = std::exchange(state_->record, std::move(found->config));
    state_->stamp = std::move(found->stamp);
  }
  set_unreadable(found ? std::move(found->unreadable) : std::nullopt);
  return file;
}

void SharedSettings::replace(Config config, std::optional<ConfigStamp> stamp) {
  Config was = std::exchange(state_->record, std::move(config));
  state_->stamp = std::move(stamp);
  set_unreadable(std::nullopt);
  show_views(&was);
}

std::optional<Error> SharedSettings::reread(Reread how) {
  // A record that stands in for a file that could not be read is not the
  // file's, whatever it was last saved as.
  std::optional<LoadedConfig> found = read_config_if_changed(state_->unreadable ? std::nullopt : state_->stamp);
  if (!found) {
    if (how == Reread::TakeOver) show_views(&state_->record);
    return std::nullopt;
  }
  if (found->unreadable) {
    set_unreadable(found->unreadable);
    return found->unreadable;
  }
  if (how == Reread::TakeOver || state_->unreadable) replace(std::move(found->config), std::move(found->stamp));
  return std::nullopt;
}

void SharedSettings::watch_unreadable(std::function<void(const std::optional<Error>&)> watcher) {
  state_->watcher = std::move(watcher);
}

SharedSettings::ViewId SharedSettings::add_view(View show) {
  const ViewId id = state_->next_view++;
  state_->views.emplace(id, State::ViewEntry{std::move(show), false});
  return id;
}

SharedSettings::ViewId SharedSettings::add_follower(std::function<void(const Config& record)> show) {
  const ViewId id = state_->next_view++;
  state_->views.emplace(
      id, State::ViewEntry{[show = std::move(show)](const Config& record, const Config&) { show(record); }, true});
  return id;
}

void SharedSettings::remove_view(ViewId id) { state_->views.erase(id); }

void SharedSettings::watch_failures(std::function<void(const Error&)> watcher) {
  state_->failures = std::move(watcher);
}

void SharedSettings::show_views(const Config* was) {
  state_->showing = true;
  // A view may remove views (a list dropping its rows): walk a copy of the ids.
  std::vector<ViewId> ids;
  for (const auto& [id, view] : state_->views)
    if (was || view.follower) ids.push_back(id);
  for (ViewId id : ids) {
    const auto found = state_->views.find(id);
    if (found == state_->views.end()) continue;
    const View show = found->second.show;  // the view may remove itself
    show(state_->record, was ? *was : state_->record);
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
