// The player's main window: the Play page with a build, a Wexmoor and one
// machine notice, and the same page while a game runs with a profile; the
// Settings page outside and inside a Flatpak; the Profiles page with two
// profiles, one of them expanded, and with many, scrolled to the end.
#include <fmt/format.h>

#include "base/paths.h"
#include "launch/worker.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/ui/world.h"
#include "ui/boxed_list_expander.h"
#include "ui/player_window.h"
#include "ui/windows.h"

namespace quillet::testing::ui {
namespace {

GtkWidget* stack_page(GtkWindow* window, const char* name) {
  GtkWidget* stack = find_of_type(GTK_WIDGET(window), ADW_TYPE_VIEW_STACK);
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), name);
  return adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), name);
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
    quillet::ui::follow_play_launch(stack_page(window, "play"), std::move(receiver));
    sender.send(launch_event::Launched{"Fast"});
    iterate_for(300ms);
    return save_window_png(window, file);
  }
  return save_window_png(window, file);
}

// The whole Settings page, in a window tall enough to show every group.
Status settings(const Path& file, bool flatpak) {
  LaunchWorld world;
  DesktopTools tools;  // the links open with another program
  tools.handler("firefox.desktop");
  const Path flatpak_info = world.home / "flatpak-info";
  write_text(flatpak_info, "[Application]\nname=io.github.quillet.Quillet\n");
  set_flatpak_info_path_for_testing(flatpak ? flatpak_info : world.home / "no-flatpak-info");
  add_pommel_runner(world.home.home(), "wexmoor-2.1", "Wexmoor 2.1", false, "v2.1");
  world.config.wexmoor = add_pommel_runner(world.home.home(), "wexmoor-2.0", "Wexmoor 2.0", true, "v2.0").string();
  world.config.frame_cap = 144;
  world.config.quality = 6;
  world.config.discord.enabled = true;
  world.config.flags = {{"FIntDebugForceMSAASamples", 1}, {"FIntFRMMaxGrassDistance", 0}, {"FFlagDebugSkyGray", true}};
  world.save();
  TestApplication app;
  quillet::ui::show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  gtk_window_set_default_size(window, 720, flatpak ? 2300 : 2420);
  stack_page(window, "settings");
  Status saved = save_window_png(window, file);
  set_flatpak_info_path_for_testing({});
  return saved;
}

Status profiles(const Path& file) {
  LaunchWorld world;
  const FlagMap fast = {{"FIntDebugForceMSAASamples", 1},
                        {"FIntFRMMaxGrassDistance", 0},
                        {"FIntFRMMinGrassDistance", 0},
                        {"FIntGrassMovementReducedMotionFactor", 0}};
  world.config.profiles = {{4924922222, "Brookhaven RP", 3, 60, fast}, {1818, "Crossroads", 0, 0, {}}};
  world.save();
  TestApplication app;
  quillet::ui::show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  GtkWidget* page = stack_page(window, "profiles");
  GtkWidget* first = find(page, quillet::ui::is_boxed_list_expander);
  if (!first) return fail("the Profiles page shows no profile");
  quillet::ui::boxed_list_expander_set_expanded(first, true, true);
  return save_window_png(window, file);
}

// Many profiles, scrolled to the end, where a long name wraps and the last
// row is expanded.
Status many_profiles(const Path& file) {
  LaunchWorld world;
  for (uint64_t i = 0; i < 60; ++i) world.config.profiles.push_back({1000 + i, fmt::format("Game {}", i), 0, 0, {}});
  world.config.profiles[58].name = "The Longest Obby Ever Made: Escape the Dungeon of Endless Stairs and Spinning Blades";
  world.config.profiles.back() = {4924922222, "Brookhaven RP", 3, 60, {}};
  world.save();
  TestApplication app;
  quillet::ui::show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  GtkWidget* page = stack_page(window, "profiles");
  GtkWidget* list = find_of_type(page, GTK_TYPE_GRID_VIEW);
  if (!list) return fail("the Profiles page shows no list");
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
  auto last_row = [&]() -> GtkWidget* {
    GtkWidget* found = nullptr;
    for (GtkWidget* row : find_all(page, quillet::ui::is_boxed_list_expander))
      if (label_text(quillet::ui::boxed_list_expander_subtitle(row)) == "Place 4924922222") found = row;
    return found;
  };
  // Scrolls to the end until the last row is laid out whole in view, at
  // least `height` tall.
  auto at_end = [&](int height) {
    return iterate_until([&] {
      const double end = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
      if (gtk_adjustment_get_value(scroll) < end) gtk_adjustment_set_value(scroll, end);
      GtkWidget* row = last_row();
      graphene_rect_t bounds;
      return row && gtk_widget_compute_bounds(row, list, &bounds) && bounds.size.height > height &&
             bounds.origin.y + bounds.size.height <= gtk_widget_get_height(list);
    });
  };
  if (!at_end(0)) return fail("the last profile's row never showed");
  const int closed = gtk_widget_get_height(last_row());
  quillet::ui::boxed_list_expander_set_expanded(last_row(), true, true);
  if (!at_end(closed)) return fail("the last profile's row never opened");
  return save_window_png(window, file);
}

}  // namespace

std::vector<Scene> player_window_scenes() {
  return {{"player-play", Edition::Player, [](const Path& file) { return play(file, false); }},
          {"player-play-running", Edition::Player, [](const Path& file) { return play(file, true); }},
          {"player-settings", Edition::Player, [](const Path& file) { return settings(file, false); }},
          {"player-settings-flatpak", Edition::Player, [](const Path& file) { return settings(file, true); }},
          {"player-profiles", Edition::Player, profiles},
          {"player-profiles-end", Edition::Player, many_profiles}};
}

}  // namespace quillet::testing::ui
