#pragma once
// What keeps a windowed process alive while a game it launched runs: a
// launch starter (the launch window, Play, "Open Roblox Studio") takes a hold
// on the application and keeps it in an AppHold, which its poll shares. The
// hold is released at most once: by release_app_hold when the launch fails or
// its client exits, or at the latest when the last copy of the AppHold goes.
// Main thread only.

#include <memory>

#include "ui/gtk.h"

namespace quillet::ui {

class AppHold {
 public:
  // Takes a hold on `app`.
  explicit AppHold(GApplication* app);
  bool held() const;

 private:
  friend void release_app_hold(AppHold& hold);
  struct Cell;
  std::shared_ptr<Cell> cell_;
};

// Releases the hold unless it was released already or the application is
// gone.
void release_app_hold(AppHold& hold);

}  // namespace quillet::ui
