#include "ui/player_window.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "launch/machine.h"
#include "support/lib/bundle_builder.h"
#include "support/lib/roblox_services.h"
#include "support/ui/harness.h"
#include "support/ui/pages.h"
#include "support/ui/world.h"
#include "ui/compat.h"
#include "ui/outside_text.h"
#include "ui/preference_rows.h"
#include "ui/ui.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::ClientScript;

GtkWidget* play_page(GtkWindow* window) {
  GtkWidget* stack = find_of_type(GTK_WIDGET(window), ADW_TYPE_VIEW_STACK);
  return stack ? adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), "play") : nullptr;
}

std::string description(GtkWindow* window) {
  return shown_description(play_page(window));
}

std::string status(GtkWindow* window) {
  return label_text(find(play_page(window), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label");
  }));
}

GtkWidget* play_button(GtkWindow* window) { return find_button(play_page(window), "Play"); }
GtkWidget* progress_bar(GtkWindow* window) { return find_of_type(play_page(window), GTK_TYPE_PROGRESS_BAR); }

TEST(PlayPage, TheDescriptionTellsTheBuildAndTheWexmoor) {
  {
    testing::ScopedHome home;
    testing::ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_EQ(play_status_text(load_config()), "Roblox not installed yet\nWexmoor not found");
  }
  LaunchWorld world;
  EXPECT_EQ(play_status_text(load_config()), "Roblox 0.600.0\nWexmoor: " + managed_runtime_path().string());
  TestApplication app;
  show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  EXPECT_EQ(gtk_window_get_title(window), std::string("Quillet"));
  EXPECT_EQ(description(window), play_status_text(load_config()));
  EXPECT_FALSE(visible(progress_bar(window)));
  EXPECT_EQ(status(window), "");
}

// The second line says what a launch would use now: it follows the path
// the Settings page stores, and the path a failed save takes back.
TEST(PlayPage, TheDescriptionFollowsTheWexmoorPathSet) {
  LaunchWorld world;
  TestApplication app;
  show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  GtkWidget* settings = view_stack_page(GTK_WIDGET(window), "settings");
  GtkWidget* path = find_row(settings, "Wexmoor binary (blank: Quillet's own, then PATH)");
  const std::string managed = "Roblox 0.600.0\nWexmoor: " + managed_runtime_path().string();
  EXPECT_EQ(description(window), managed);
  apply_text(path, "/nowhere/wexmoor");
  EXPECT_EQ(description(window), "Roblox 0.600.0\nWexmoor not found");

  testing::ReadOnlyDir read_only(config_dir());
  if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
  apply_text(path, "");
  EXPECT_EQ(description(window), "Roblox 0.600.0\nWexmoor not found");
  EXPECT_EQ(entry_row_text(path), "/nowhere/wexmoor");
}

// No handler keeps the widget tree alive: once closed, with no job running,
// the window and every page are freed, profile rows and flags included.
TEST(PlayerWindow, ClosingTheWindowFreesIt) {
  LaunchWorld world;
  world.config.flags = {{"FFlagA", true}};
  world.config.profiles = {Profile{1818, "Crossroads", 3, 60, {}}};
  world.save();
  TestApplication app;
  show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  int alive = 0;
  for (const char* name : {"play", "settings", "profiles"}) {
    ++alive;
    g_object_weak_ref(G_OBJECT(view_stack_page(GTK_WIDGET(window), name)),
                      +[](gpointer count, GObject*) { --*static_cast<int*>(count); }, &alive);
  }
  gtk_window_destroy(window);
  EXPECT_TRUE(iterate_until([&] { return alive == 0; })) << alive << " pages left";
}

// Paths and versions come from outside and show as they are, never read as
// markup: a Wexmoor in a folder whose name looks like markup, and a version
// answer from Roblox's service that a launch installs.
TEST(PlayPage, PathsAndVersionsShowAsTheyAre) {
  LaunchWorld world;
  const Path wexmoor = world.home / "Games & <b>Tools</b>/wexmoor";
  world.wexmoor = std::make_unique<testing::FakeWexmoor>(wexmoor);
  world.config.wexmoor = wexmoor.string();
  world.config.auto_update = true;
  world.save();
  // The client runs until the test has seen it running.
  ClientScript client;
  client.hold_until = world.home / "client-may-exit";
  testing::script_fake_client(*world.wexmoor, client);
  testing::TempDir app_dir;
  testing::make_test_app(app_dir / "Roblox.app");
  testing::RobloxServices roblox(world.home.home());
  const std::string version = "0.700 & <b>beta</b>";
  roblox.serve(Edition::Player, version, "version-b", app_dir / "Roblox.app");

  TestApplication app;
  show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  EXPECT_EQ(description(window), "Roblox 0.600.0\nWexmoor: " + wexmoor.string());
  click(play_button(window));
  ASSERT_TRUE(iterate_until([&] { return status(window) == "Roblox is running"; })) << status(window);
  EXPECT_EQ(description(window), "Roblox " + version + "\nWexmoor: " + wexmoor.string());
  testing::release_client(*client.hold_until);
  ASSERT_TRUE(iterate_until([&] { return sensitive(play_button(window)); }));
}

// Every event of a launch as the Play page shows it, fed through a channel
// of the test's own.
TEST(PlayPage, FollowsALaunchEventByEvent) {
  LaunchWorld world;
  TestApplication app;
  show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  auto channel = make_channel<LaunchEvent>();
  Sender<LaunchEvent>& sender = channel.first;
  follow_play_launch(play_page(window), std::move(channel.second));
  EXPECT_FALSE(sensitive(play_button(window)));
  EXPECT_TRUE(visible(progress_bar(window)));
  auto shows = [&](LaunchEvent event, const std::string& text) {
    sender.send(std::move(event));
    return iterate_until([&] { return status(window) == text; });
  };

  EXPECT_TRUE(shows(Progress{"Downloading Roblox (12 MB)", 0.25}, "Downloading Roblox (12 MB)"));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress_bar(window))), 0.25);
  EXPECT_TRUE(shows(Progress{"Checking Roblox", std::nullopt}, "Checking Roblox"));
  sender.send(Notice{"NVIDIA only", "the driver is missing"});
  sender.send(Notice{"Video wallpaper", "mpvpaper keeps playing"});
  EXPECT_TRUE(shows(launch_event::Launched{"Fast"}, "Roblox is running (Fast profile)"));
  EXPECT_FALSE(visible(progress_bar(window)));
  EXPECT_EQ(toasts_below(GTK_WIDGET(window)),
            (std::vector<std::string>{"NVIDIA only: the driver is missing", "Video wallpaper: mpvpaper keeps playing"}));
  EXPECT_FALSE(sensitive(play_button(window)));
  sender.send(launch_event::WindowShown{});
  EXPECT_TRUE(shows(launch_event::Exited{}, ""));
  EXPECT_TRUE(sensitive(play_button(window)));

  // Without a profile, and a failure.
  auto [sender2, receiver2] = make_channel<LaunchEvent>();
  follow_play_launch(play_page(window), std::move(receiver2));
  sender.send(launch_event::Launched{std::nullopt});  // the first channel's poll has ended
  sender2.send(launch_event::Launched{std::nullopt});
  EXPECT_TRUE(iterate_until([&] { return status(window) == "Roblox is running"; }));
  sender2.send(launch_event::Failed{"could not start Wexmoor: Permission denied"});
  EXPECT_TRUE(iterate_until([&] { return status(window) == "could not start Wexmoor: Permission denied"; }));
  EXPECT_TRUE(sensitive(play_button(window)));
  EXPECT_FALSE(visible(progress_bar(window)));
}

// A message may quote a long path from outside: an ordinary one wraps in the
// column, a longer one shows its beginning on one line and copies whole. The
// column keeps its width either way.
TEST(PlayPage, LongMessagesKeepTheColumnsWidth) {
  LaunchWorld world;
  TestApplication app;
  show_main_window(app);
  GtkWindow* window = windows_of(app).front();
  GtkWidget* column = gtk_widget_get_parent(play_button(window));
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_width(column) > 0; }));
  EXPECT_EQ(gtk_widget_get_width(column), 360);
  const int window_width = gtk_widget_get_width(GTK_WIDGET(window));

  auto [sender, receiver] = make_channel<LaunchEvent>();
  follow_play_launch(play_page(window), std::move(receiver));
  for (const OutsideMessage& message : outside_messages()) {
    SCOPED_TRACE(message.text.size());
    sender.send(launch_event::Failed{message.text});
    GtkWidget* label = nullptr;
    ASSERT_TRUE(iterate_until([&] {
      label = find_label(column, shown_text(message.text));
      return label && outside_text_of(label) == message.text;
    }));
    int least = 0;
    gtk_widget_measure(column, GTK_ORIENTATION_HORIZONTAL, -1, &least, nullptr, nullptr, nullptr);
    EXPECT_LE(least, 360);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_height(label) > 0; }));
    EXPECT_EQ(shows_message(label, message), "");
    EXPECT_EQ(gtk_widget_get_width(column), 360);
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window)), window_width);
  }
}

// A real launch from Play: the notices of the machine checks come as toasts
// (the banners stay those of the window's start), the client runs, Play comes
// back after it exits; and the launch keeps the process after the window has
// closed.
TEST(PlayPage, PlayLaunchesTheClientAndOutlivesTheWindow) {
  if (find_nvidia_icd()) GTEST_SKIP() << "this machine has NVIDIA's Vulkan driver";
  LaunchWorld world;
  world.config.nvidia_only = true;  // without NVIDIA's driver: one notice
  world.save();
  ClientScript client;
  client.hold_until = world.home / "first-client-may-exit";
  testing::script_fake_client(*world.wexmoor, client);

  const auto notices = machine_notices(true, false, std::nullopt);
  ASSERT_EQ(notices.size(), 1u);
  const std::string notice = notices[0].title + ": " + notices[0].text;
  GtkWindow* window = nullptr;
  Script script;
  script
      .when("the main window", [&] { return (window = toplevels().empty() ? nullptr : toplevels().front()) &&
                                            play_button(window); },
            [&] {
              auto banners = find_all(play_page(window), [](GtkWidget* w) { return GTK_IS_REVEALER(w); });
              ASSERT_EQ(banners.size(), 1u);
              EXPECT_EQ(banner_get_title(banners[0]), notice);
              click(play_button(window));
              EXPECT_FALSE(sensitive(play_button(window)));
            })
      .when("the game", [&] { return status(window) == "Roblox is running"; },
            [&] {
              EXPECT_EQ(toasts_below(GTK_WIDGET(window)), std::vector<std::string>{notice});
              testing::release_client(*client.hold_until);
            })
      .when("the client's exit", [&] { return status(window).empty() && sensitive(play_button(window)); },
            [&] {
              client.hold_until = world.home / "second-client-may-exit";
              testing::script_fake_client(*world.wexmoor, client);
              click(play_button(window));
            })
      .when("the second game", [&] { return status(window) == "Roblox is running"; },
            [&] { gtk_window_close(window); })
      // The application runs on without a window until the client exits.
      .when("the window's end", [] { return toplevels().empty(); },
            [&] { testing::release_client(*client.hold_until); });
  EXPECT_EQ(script.run([] { return run_player_app(std::nullopt, false); }), 0);
  EXPECT_EQ(testing::fake_client_pids(*world.wexmoor).size(), 2u);
}

}  // namespace
}  // namespace quillet::ui
