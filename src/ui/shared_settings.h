#pragma once
// One window's settings record, shared by its pages and handlers for as long
// as any of them holds the handle (main thread only). The record is a copy
// of config.json: whatever the window does with its settings (a change, a
// launch, a check) it does to what the file holds now. A handler that
// changes a setting writes exactly one field (or one entry of a map or
// list) and saves the whole record at once; one that reads the settings for
// an act of its own (a launch, a check) follows the file first. When the
// file has changed since the record was read or saved (by hand, in another
// window or in another process), the file's record is taken over and every
// view shows what the file changed, so that a save never writes back a
// field it did not change and a launch never gets a stale one.
//
// What a control shows is what the file holds: a change that cannot be saved
// is taken back, and the views show the record again, so the control that
// made it goes back to the stored value. A view is told what it showed
// before as well, so that a control leaves alone what neither the file nor
// the change touched (text being typed). The failure watcher (the window's
// toast) says why.
//
// A settings file that exists and cannot be read is never written over. A
// record loaded from one holds the edition's defaults and stands in for the
// file: no change is kept, unreadable() tells why, and once the file reads
// again its record is taken over (and shown by every view) before the next
// change is made to it. A record also stands in for a file that is gone: a
// change saves it whole.

#include <cstdint>
#include <functional>
#include <map>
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
  // A copy for a launch, which must not see later changes, of the settings
  // as the file holds them now: the file is followed first (follow_file).
  Config copy_now() {
    follow_file();
    return clone_config(state_->record);
  }

  // Why the settings file could not be read ("{path}: {system error}" or
  // "{path} is not valid JSON: {message}") while this record stands in for
  // it; empty otherwise.
  const std::optional<Error>& unreadable() const { return state_->unreadable; }

  // Who hears that a change could not be saved: the failure watcher, or
  // only the caller, which says it in a place of its own.
  enum class Failures { Watcher, Caller };

  // Runs `change` on the record as the file holds it now (the file's record
  // is taken over first when the file no longer holds this one), then saves
  // the whole record. Reads the file once, and parses it only when it has
  // changed. When the save fails, or the file cannot be read, the record
  // goes back to what it was before the change (the file's, when it was
  // taken over), the views show it, the error is returned and, unless
  // `failures` says otherwise, the failure watcher hears it. A change asked
  // for while the views are being shown (a control that fires as it is set
  // back) does nothing and succeeds.
  Status change(const std::function<void(Config&)>& change, Failures failures = Failures::Watcher);
  // The same for a change that may find the record holding what it asks
  // for: `change` answers whether it changed anything. When it changed
  // nothing and the file holds the record (not gone, not unreadable),
  // nothing is written, and that succeeds.
  Status change_if_needed(const std::function<bool(Config&)>& change, Failures failures = Failures::Watcher);
  // Takes the file's record over, and shows it in the views, when the file
  // no longer holds this record, as change() does first: for a handler that
  // acts on the settings without changing them (a launch gets a copy). Reads
  // the file once, and parses it only when it has changed. Notes whether the
  // file can be read; a record that stands in for an unreadable or missing
  // file stays.
  void follow_file();
  // Reads the file again for a window that shows what it holds at each
  // step (the setup assistant, page by page). A file that still holds the
  // record leaves it, and with `Reread::TakeOver` shows it in every view
  // again, so that the views follow what else they show (a Wexmoor found or
  // gone). A file that has changed or is gone gives its record (the
  // defaults for a missing file), which replaces this one and is shown with
  // `Reread::TakeOver`, and otherwise only where this record stood in for a
  // file that could not be read. Reads the file once, and parses it only
  // when it has changed. Returns why the file cannot be read, and notes it;
  // the record then stays.
  enum class Reread { TakeOver, OnlyAfterUnreadable };
  std::optional<Error> reread(Reread how);

  // A view of the record: `show` is called with the record, and with the
  // record the views showed until then (`was`: the record it replaces, or
  // the one a change that could not be saved would have made), so that what
  // it shows is what is stored and it can leave alone what did not change.
  // It is called whenever the record changes other than by a successful
  // change (a change taken back, the file's record taken over). The view
  // stays until remove_view; `show` must not hold this record.
  using ViewId = uint64_t;
  using View = std::function<void(const Config& record, const Config& was)>;
  ViewId add_view(View show);
  // A view called with the record after every change of it, successful ones
  // made here included; what it showed before is its own to keep.
  ViewId add_follower(std::function<void(const Config& record)> show);
  void remove_view(ViewId id);

  // Called with the error of every change that could not be saved. One
  // watcher per record: a later one replaces it. It must not hold this
  // record.
  void watch_failures(std::function<void(const Error&)> watcher);

  // Called on the main thread whenever unreadable() changes, with its new
  // value. One watcher per record: a later one replaces it. It must not hold
  // this record.
  void watch_unreadable(std::function<void(const std::optional<Error>&)> watcher);

 private:
  struct State {
    Config record;
    // What the file held when `record` was read from it or last saved to
    // it; nothing when the record is not known to be the file's.
    std::optional<ConfigStamp> stamp;
    std::optional<Error> unreadable;
    std::function<void(const std::optional<Error>&)> watcher;
    std::function<void(const Error&)> failures;
    struct ViewEntry {
      View show;
      bool follower;  // shown after successful changes made here as well
    };
    std::map<ViewId, ViewEntry> views;
    ViewId next_view = 0;
    bool showing = false;  // the views are being shown
  };
  // What the file holds now, against the record.
  struct FileNow {
    bool holds_record = false;        // unchanged, or just taken over
    std::optional<Config> replaced;   // the record the file's replaced
  };
  // Reads the file, and takes its record over when it has changed since
  // this record was read or saved (not shown yet).
  FileNow take_over_changed_file();
  // Makes `config` the record, with the stamp of what the file held, and
  // shows it in every view.
  void replace(Config config, std::optional<ConfigStamp> stamp);
  // After a change that could not be saved: the record is what the file
  // holds, read again.
  void set_back_to_file();
  void set_unreadable(std::optional<Error> why);
  // Shows the record in the views, telling them what they showed before
  // (`was`); after a change made here and saved (no `was`), in the
  // followers only.
  void show_views(const Config* was);

  std::shared_ptr<State> state_;
};

// What a window says while its settings file cannot be read.
std::string unreadable_settings_text(const Error& why);

}  // namespace quillet::ui
