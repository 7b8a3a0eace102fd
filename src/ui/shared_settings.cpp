#include "ui/shared_settings.h"

#include <fmt/format.h>

namespace quillet::ui {

SharedSettings SharedSettings::load() {
  LoadedConfig loaded = read_config();
  SharedSettings settings(std::move(loaded.config));
  settings.state_->unreadable = std::move(loaded.unreadable);
  return settings;
}

SharedSettings::SharedSettings(Config config) : state_(std::make_shared<State>(State{std::move(config), {}, {}})) {}

Status SharedSettings::change(const std::function<void(Config&)>& change) {
  if (state_->unreadable) {
    // The file is the user's, and may have been mended with changes of its
    // own: once it reads again, the change is made to what it holds.
    LoadedConfig found = read_config();
    if (!found.unreadable) state_->record = std::move(found.config);
    set_unreadable(std::move(found.unreadable));
  }
  change(state_->record);
  if (state_->unreadable) return *state_->unreadable;
  Status saved = save_config(state_->record);
  // The file may have become unreadable since it was loaded.
  if (!saved) set_unreadable(read_config().unreadable);
  return saved;
}

void SharedSettings::replace(Config config) {
  state_->record = std::move(config);
  set_unreadable(std::nullopt);
}

void SharedSettings::note_unreadable(Error why) { set_unreadable(std::move(why)); }

void SharedSettings::watch_unreadable(std::function<void(const std::optional<Error>&)> watcher) {
  state_->watcher = std::move(watcher);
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
