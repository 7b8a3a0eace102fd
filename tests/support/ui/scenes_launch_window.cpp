// The launch window while a download runs, and after a launch failed for want
// of Wexmoor (the worker's own message).
#include "launch/worker.h"
#include "support/ui/harness.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/test_env.h"
#include "ui/windows.h"

namespace quillet::testing::ui {
namespace {

// The front of windows_of(app), or nullptr when the application has no window yet.
GtkWindow* newest_window(GtkApplication* app) {
  auto windows = windows_of(app);
  return windows.empty() ? nullptr : windows.front();
}

// The window following a launch that has sent one progress event at 0.42; the 300 ms turn of the
// main loop lets the window show that event before it is saved.
Status starting(const Path& file) {
  ScopedHome home;
  TestApplication app;
  auto [sender, receiver] = make_channel<LaunchEvent>();
  quillet::ui::follow_launch_in_window(app, std::move(receiver), false);
  sender.send(Progress{"Downloading Roblox (57 MB)", 0.42});
  iterate_for(300ms);
  return save_window_png(newest_window(app), file);
}

Status failed(const Path& file) {
  ScopedHome home;
  // With PATH pointing at a missing directory, nothing the launch looks up on PATH is found, so it
  // fails; the scene waits up to 20 s for the failure label.
  ScopedEnv no_path("PATH", "/nonexistent");
  TestApplication app;
  quillet::ui::show_launch_window(app, "roblox-player:1+launchmode:play+placeId:1818", false);
  GtkWindow* window = newest_window(app);
  if (!iterate_until([&] { return find_label(GTK_WIDGET(window), "Roblox could not start") != nullptr; }, 20s))
    return fail("the launch did not fail");
  return save_window_png(window, file);
}

}  // namespace

std::vector<Scene> launch_window_scenes() {
  return {{"player-launch-starting", Edition::Player, starting},
          {"player-launch-failed", Edition::Player, failed}};
}

}  // namespace quillet::testing::ui
