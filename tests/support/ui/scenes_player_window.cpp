// The player's main window: the Play page with a build, a Wexmoor and one
// machine notice, and the same page while a game runs with a profile.
#include "launch/worker.h"
#include "support/ui/harness.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/ui/world.h"
#include "ui/player_window.h"
#include "ui/windows.h"

namespace quillet::testing::ui {
namespace {

GtkWidget* play_page(GtkWindow* window) {
  GtkWidget* stack = find_of_type(GTK_WIDGET(window), ADW_TYPE_VIEW_STACK);
  return adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), "play");
}

Status play(const Path& file, bool running) {
  LaunchWorld world;
  world.config.nvidia_only = true;  // a notice, unless this machine has NVIDIA's driver
  world.save();
  TestApplication app;
  quillet::ui::show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  if (running) {
    auto [sender, receiver] = make_channel<LaunchEvent>();
    quillet::ui::follow_play_launch(play_page(window), std::move(receiver));
    sender.send(launch_event::Launched{"Fast"});
    iterate_for(300ms);
    return save_window_png(window, file);
  }
  return save_window_png(window, file);
}

}  // namespace

std::vector<Scene> player_window_scenes() {
  return {{"player-play", Edition::Player, [](const Path& file) { return play(file, false); }},
          {"player-play-running", Edition::Player, [](const Path& file) { return play(file, true); }}};
}

}  // namespace quillet::testing::ui
