#pragma once
// One window's settings record, shared by its pages and handlers for as long
// as any of them holds the handle (main thread only). A handler that changes
// a setting writes exactly one field (or one entry of a map or list) and saves
// the whole record at once; the window never reloads it, so a save writes
// this window's whole record over whatever the file held.
//
// But a settings file that exists and cannot be read is never written over.
// A record loaded from one holds the edition's defaults and stands in for
// the file: changes stay in memory, unreadable() tells why, and once the file
// reads again the next change is made to what the file holds instead.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/config.h"
#include "base/result.h"

namespace quillet::ui {

class SharedSettings {
 public:
  // The record the file holds; the edition's defaults for a missing file,
  // and for one that cannot be read (unreadable() then tells why).
  static SharedSettings load();
  explicit SharedSettings(Config config);

  const Config& get() const { return state_->record; }
  // A copy for a launch, which must not see later changes.
  Config copy() const { return clone_config(state_->record); }

  // Why the settings file could not be read ("{path}: {system error}" or
  // "{path} is not valid JSON: {message}") while this record stands in for
  // it; empty otherwise.
  const std::optional<Error>& unreadable() const { return state_->unreadable; }

  // Runs `change` on the record, then saves the whole record. While the file
  // cannot be read, nothing is saved and its error is returned; a record that
  // stood in for it first takes over what the file holds once it reads again.
  // A failed save is returned; the change stays in memory either way, and
  // the next successful save writes it.
  Status change(const std::function<void(Config&)>& change);
  // Replaces the whole record without saving it: the file's record, read
  // just now.
  void replace(Config config);
  // Notes that the file cannot be read, and why; the record stays.
  void note_unreadable(Error why);

  // Called on the main thread whenever unreadable() changes, with its new
  // value. One watcher per record: a later one replaces it. It must not hold
  // this record.
  void watch_unreadable(std::function<void(const std::optional<Error>&)> watcher);

 private:
  struct State {
    Config record;
    std::optional<Error> unreadable;
    std::function<void(const std::optional<Error>&)> watcher;
  };
  void set_unreadable(std::optional<Error> why);

  std::shared_ptr<State> state_;
};

// What a window says while its settings file cannot be read.
std::string unreadable_settings_text(const Error& why);

}  // namespace quillet::ui
