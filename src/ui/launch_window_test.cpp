// The launch window, opened as a Roblox link opens it: `quillet launch` with
// a display runs the player application with the link, in this process, and
// the test watches the window while the real launch worker starts the fake
// Wexmoor's client.
#include <gtest/gtest.h>

#include "base/edition.h"
#include "base/paths.h"
#include "support/ui/harness.h"
#include "support/ui/world.h"
#include "launch/worker.h"
#include "ui/outside_text.h"
#include "ui/ui.h"
#include "ui/windows.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::ClientScript;

// The one launch window of the process, once it exists.
GtkWindow* launch_window() {
  auto windows = toplevels();
  return windows.empty() ? nullptr : windows.front();
}

std::string title_of(GtkWindow* window) {
  GtkWidget* title = find(GTK_WIDGET(window), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "title-3");
  });
  return title ? label_text(title) : "";
}

std::string status_of(GtkWindow* window) {
  GtkWidget* status = find(GTK_WIDGET(window), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "dim-label");
  });
  return status ? label_text(status) : "";
}

TEST(LaunchWindow, AFailedLaunchShowsWhyAndTheProcessEndsWhenTheWindowCloses) {
  testing::ScopedHome home;  // nothing installed, no Wexmoor anywhere
  testing::ScopedEnv no_path("PATH", "/nonexistent");
  GtkWindow* window = nullptr;
  Script script;
  script.when("the window", [&] { return (window = launch_window()) && gtk_widget_get_visible(GTK_WIDGET(window)); })
      .when("the failure", [&] { return title_of(window) == "Roblox could not start"; },
            [&] {
              EXPECT_EQ(gtk_window_get_title(window), std::string("Quillet"));
              EXPECT_NE(status_of(window), "");
              EXPECT_FALSE(visible(find_of_type(GTK_WIDGET(window), GTK_TYPE_SPINNER)));
              EXPECT_FALSE(visible(find_of_type(GTK_WIDGET(window), GTK_TYPE_PROGRESS_BAR)));
              // The window stays until the user closes it.
              iterate_for(300ms);
              EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
              gtk_window_close(window);
            });
  EXPECT_EQ(script.run([] { return run_player_app(std::string(), false); }), 0);
}

TEST(LaunchWindow, HidesWhenTheGameShowsAndTheProcessEndsWhenTheClientExits) {
  LaunchWorld world;
  ClientScript client;
  client.window_delay_ms = 500;
  client.hold_until = world.home / "client-may-exit";
  testing::script_fake_client(*world.wexmoor, client);

  GtkWindow* window = nullptr;
  bool saw_opening = false;
  Script script;
  script.when("the window", [&] { return (window = launch_window()) && gtk_widget_get_visible(GTK_WIDGET(window)); },
              [&] { EXPECT_EQ(title_of(window), "Starting Roblox"); })
      .when("the launch", [&] { return saw_opening = title_of(window) == "Opening Roblox"; })
      .when("the game's window", [&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); },
            [&] { testing::release_client(*client.hold_until); });
  const std::string link = "roblox-player:1+launchmode:play+placeId:1818";
  EXPECT_EQ(script.run([&] { return run_player_app(link, false); }), 0);
  EXPECT_TRUE(saw_opening);
  auto runs = world.wexmoor->calls();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().args.front(), "run");
  EXPECT_EQ(runs.back().args.back(), link);
}

// Closing the window while the game runs leaves the launch, and the process,
// running until the client exits.
TEST(LaunchWindow, ALaunchOutlivesItsWindow) {
  LaunchWorld world;
  ClientScript client;
  client.window_delay_ms = -1;
  client.hold_until = world.home / "client-may-exit";
  testing::script_fake_client(*world.wexmoor, client);
  Script script;
  script.when("the launch", [&] { return launch_window() && title_of(launch_window()) == "Opening Roblox"; },
              [&] { gtk_window_close(launch_window()); })
      // The process waits for the client.
      .when("the window's end", [] { return toplevels().empty(); },
            [&] { testing::release_client(*client.hold_until); });
  EXPECT_EQ(script.run([] { return run_player_app(std::string(), false); }), 0);
  EXPECT_EQ(testing::fake_client_pids(*world.wexmoor).size(), 1u);
}

// A message may quote a long path from outside: an ordinary one wraps, a
// longer one shows its beginning on one line and copies whole. The window
// keeps its width either way.
TEST(LaunchWindow, LongMessagesKeepTheWindowsWidth) {
  testing::ScopedHome home;
  TestApplication app;
  auto [sender, receiver] = make_channel<LaunchEvent>();
  follow_launch_in_window(app, std::move(receiver), false);
  GtkWidget* window = GTK_WIDGET(windows_of(app).front());
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_width(window) > 0; }));
  const int width = gtk_widget_get_width(window);

  for (const OutsideMessage& message : outside_messages()) {
    SCOPED_TRACE(message.text.size());
    sender.send(launch_event::Failed{message.text});
    GtkWidget* status = nullptr;
    ASSERT_TRUE(iterate_until([&] {
      status = find_label(window, shown_text(message.text));
      return status && outside_text_of(status) == message.text;
    }));
    int least = 0;
    gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &least, nullptr, nullptr, nullptr);
    EXPECT_LE(least, width);
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_height(status) > 0; }));
    EXPECT_EQ(shows_message(status, message), "");
    EXPECT_EQ(gtk_widget_get_width(window), width);
  }
}

}  // namespace
}  // namespace quillet::ui
