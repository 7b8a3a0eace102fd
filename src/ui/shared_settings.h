#pragma once
// One window's settings record, shared by its pages and handlers for as long
// as any of them holds the handle (main thread only). A handler that changes
// a setting writes exactly one field (or one entry of a map or list) and saves
// the whole record at once; the window never reloads it, so a save writes
// this window's whole record over whatever the file held.

#include <functional>
#include <memory>

#include "base/config.h"
#include "base/result.h"

namespace quillet::ui {

class SharedSettings {
 public:
  // The record load_config gives (the edition's defaults for a missing or
  // invalid file).
  static SharedSettings load();
  explicit SharedSettings(Config config);

  const Config& get() const { return *record_; }
  // A copy for a launch, which must not see later changes.
  Config copy() const { return clone_config(*record_); }

  // Runs `change` on the record, then saves the whole record. A failed save
  // is returned; the change stays in memory either way, and the next
  // successful save writes it.
  Status change(const std::function<void(Config&)>& change);
  // Replaces the whole record without saving it.
  void replace(Config config);

 private:
  std::shared_ptr<Config> record_;
};

}  // namespace quillet::ui
