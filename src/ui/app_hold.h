#pragma once
// What keeps a windowed process alive while a job a window started still
// has to finish: a launch starter (the launch window, Play, "Open Roblox
// Studio") holds the application until the game ends, and a short job whose
// result is stored (a profile's name lookup, installing the desktop entries,
// a pasted list of flags) holds it until that result is stored, so that
// closing the last window cuts neither off. Downloads take no hold.
//
// A hold is kept in an AppHold, which the job's poll shares. It is released
// at most once: by release_app_hold (a launch that fails or whose client
// exits), or at the latest when the last copy of the AppHold goes. Main
// thread only.

#include <memory>

#include "ui/gtk.h"

namespace quillet::ui {

class AppHold {
 public:
  // Takes a hold on `app`; holds nothing when `app` is null.
  explicit AppHold(GApplication* app);
  bool held() const;

 private:
  friend void release_app_hold(AppHold& hold);
  struct Cell;
  std::shared_ptr<Cell> cell_;
};

// A hold on the application of the window that shows `widget` (none when
// the widget is in no application's window).
AppHold hold_application_of(GtkWidget* widget);

// Releases the hold unless it was released already or the application is
// gone.
void release_app_hold(AppHold& hold);

}  // namespace quillet::ui
