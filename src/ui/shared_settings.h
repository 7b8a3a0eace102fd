#pragma once
// One window's settings record, shared by its pages and handlers for as long
// as any of them holds the handle (main thread only). A handler that changes
// a setting writes exactly one field (or one entry of a map or list) and
// saves the whole record at once. The window reloads its record only to
// make a change: when the file has changed since the record was read or
// saved (by hand, in another window or in another process), the file's
// record is taken over, the one change made to it and saved, and every view
// shows it, so that a save never writes back a field it did not change.
//
// What a control shows is what the file holds: a change that cannot be saved
// is taken back, and every view of the record (a control, a list) shows the
// record again, so the control that made it goes back to the stored value.
// The failure watcher (the window's toast) says why.
//
// A settings file that exists and cannot be read is never written over. A
// record loaded from one holds the edition's defaults and stands in for the
// file: no change is kept, unreadable() tells why, and once the file reads
// again its record is taken over (and shown by every view) before the next
// change is made to it.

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
  // A copy for a launch, which must not see later changes.
  Config copy() const { return clone_config(state_->record); }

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
  // taken over), every view shows it, the error is returned and, unless
  // `failures` says otherwise, the failure watcher hears it. A change asked
  // for while the views are being shown (a control that fires as it is set
  // back) does nothing and succeeds.
  Status change(const std::function<void(Config&)>& change, Failures failures = Failures::Watcher);
  // Takes the file's record over, and shows it in every view, when the file
  // no longer holds this record, as change() does first: for a handler that
  // looks at the record to decide whether anything needs changing. Notes
  // whether the file can be read.
  void follow_file();
  // Replaces the whole record without saving it: the file's record, read
  // (or saved) just now, with the stamp of what the file held then.
  void replace(Config config, std::optional<ConfigStamp> stamp);
  // Whether the file still holds exactly what this record was read from or
  // last saved as, so that reading it again would give this record. Reads
  // the file, but parses nothing. A record made from anything else (the
  // defaults for a missing file, a record handed in) is never known to be
  // the file's.
  bool file_holds_record() const;
  // Shows the record in every view again, as replace() does, when the file
  // holds it still (file_holds_record): the views follow what else they
  // show (a Wexmoor found or gone).
  void show_again() { show_views(); }
  // Notes that the file cannot be read, and why; the record stays.
  void note_unreadable(Error why);

  // A view of the record: `show` is called with the record whenever it
  // changes other than by a successful change() (a change taken back, the
  // file's record taken over), so that what it shows is what is stored. The
  // view stays until remove_view; `show` must not hold this record.
  using ViewId = uint64_t;
  ViewId add_view(std::function<void(const Config&)> show);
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
    std::map<ViewId, std::function<void(const Config&)>> views;
    ViewId next_view = 0;
    bool showing = false;  // the views are being shown
  };
  // Reads the file, and takes its record over when it has changed since
  // this record was read or saved (not shown yet); true when it did.
  bool take_over_changed_file();
  void set_unreadable(std::optional<Error> why);
  void show_views();

  std::shared_ptr<State> state_;
};

// What a window says while its settings file cannot be read.
std::string unreadable_settings_text(const Error& why);

}  // namespace quillet::ui
