// Which window a start opens, and how a later Studio start hands its
// command line to the first: the application runs in this process, later
// starts are the real quillet-studio program on a private session bus.
#include <gtest/gtest.h>

#include <future>

#include "base/edition.h"
#include "base/paths.h"
#include "support/lib/session_bus.h"
#include "support/ui/harness.h"
#include "support/ui/world.h"
#include "ui/ui.h"

namespace quillet::ui {
namespace {

using namespace quillet::testing::ui;
using testing::ClientScript;
using testing::RunResult;

GtkWindow* window_named(std::string_view name) {
  for (GtkWindow* window : toplevels())
    if (gtk_widget_get_name(GTK_WIDGET(window)) == name) return window;
  return nullptr;
}

// The launch window, whichever step of the launch it shows.
GtkWindow* launch_window() {
  for (GtkWindow* window : toplevels())
    if (text_of(gtk_window_get_title(window)) == "Quillet Studio" &&
        (find_label(GTK_WIDGET(window), "Starting Roblox Studio") ||
         find_label(GTK_WIDGET(window), "Opening Roblox Studio")))
      return window;
  return nullptr;
}

// A later start of the real program, in another directory; done when it
// has handed its command line over and ended.
struct LaterStart {
  std::future<RunResult> run;
  LaterStart(std::vector<std::string> args, const Path& directory) {
    std::vector<std::string> shell = {"-c", "cd \"$0\" && exec \"$@\"", directory.string(),
                                      testing::studio_program()};
    shell.insert(shell.end(), args.begin(), args.end());
    run = std::async(std::launch::async, [shell] { return testing::run_program("/bin/sh", shell); });
  }
  bool done() const { return run.wait_for(0s) == std::future_status::ready; }
};

TEST(PlayerStart, WithSetupDoneOpensTheMainWindow) {
  LaunchWorld world;
  GtkWindow* window = nullptr;
  Script script;
  script.when("a window", [&] { return !toplevels().empty(); },
              [&] {
                window = toplevels().front();
                EXPECT_EQ(text_of(gtk_window_get_title(window)), "Quillet");
                EXPECT_NE(find_button(GTK_WIDGET(window), "Play"), nullptr);
                gtk_window_close(window);
              });
  EXPECT_EQ(script.run([] { return run_player_app(std::nullopt, false); }), 0);
}

class StudioStart : public ::testing::Test {
 protected:
  testing::ScopedEdition edition_{Edition::Studio};
  LaunchWorld world_;
  testing::SessionBus bus_;
};

// A second start without arguments presents the first one's window and ends
// with 0; nothing new is built.
TEST_F(StudioStart, ASecondStartPresentsTheFirstWindow) {
  std::optional<LaterStart> later;
  Script script;
  script.when("the Studio window", [&] { return window_named("studio-main") != nullptr; },
              [&] { later.emplace(std::vector<std::string>{}, world_.home.home()); })
      .when("the second start's end", [&] { return later->done(); },
            [&] {
              RunResult r = later->run.get();
              EXPECT_EQ(r.exit_code, 0) << r.err;
              EXPECT_EQ(toplevels().size(), 1u);
              gtk_window_close(window_named("studio-main"));
            });
  EXPECT_EQ(script.run([] { return run_studio_app({}); }), 0);
}

// `launch` with a relative place file, made in another directory, opens the
// file from that directory. The second start may end after the launch has
// gone on to its next step, or even ended: the client runs until the test
// has seen the launch window.
TEST_F(StudioStart, ARelativePlaceFileIsOpenedFromTheSecondStartsDirectory) {
  const Path elsewhere = world_.home / "projects";
  testing::write_text(elsewhere / "My Place.rbxl", "place");
  ClientScript client;
  client.hold_until = world_.home / "client-may-exit";
  testing::script_fake_client(*world_.wexmoor, client);
  std::optional<LaterStart> later;
  Script script;
  script.when("the Studio window", [&] { return window_named("studio-main") != nullptr; },
              [&] { later.emplace(std::vector<std::string>{"launch", "My Place.rbxl"}, elsewhere); })
      .when("the second start's end", [&] { return later->done(); },
            [&] { EXPECT_EQ(later->run.get().exit_code, 0); })
      .when("the launch window", [&] { return launch_window() != nullptr; })
      .when("the client's run", [&] { return !testing::fake_client_pids(*world_.wexmoor).empty(); },
            [&] {
              gtk_window_close(window_named("studio-main"));
              testing::release_client(*client.hold_until);
            });
  EXPECT_EQ(script.run([] { return run_studio_app({}); }), 0);
  auto calls = world_.wexmoor->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().args.back(), (elsewhere / "My Place.rbxl").string());
}

// A sign-in link while a Studio of ours runs: the launch goes on without
// showing its window.
TEST_F(StudioStart, ASignInLinkWhileStudioRunsLaunchesUnseen) {
  testing::IdleProcess running_studio({(app_bundle_path(testing::ui::kWorldUpload) / "Contents/MacOS/RobloxStudio").string()});
  ClientScript client;
  client.stay_ms = 500;
  testing::script_fake_client(*world_.wexmoor, client);
  const std::string link = "roblox-studio-auth:1+launchmode:edit+ticket:abc";
  bool ever_shown = false;
  const guint watch = g_timeout_add(10, +[](gpointer shown) -> gboolean {
    for (GtkWindow* window : toplevels())
      *static_cast<bool*>(shown) = *static_cast<bool*>(shown) || gtk_widget_get_visible(GTK_WIDGET(window));
    return G_SOURCE_CONTINUE;
  }, &ever_shown);
  Script script;
  script.when("the client's run", [&] { return !testing::fake_client_pids(*world_.wexmoor).empty(); });
  // The process ends with the client: nothing else keeps it.
  EXPECT_EQ(script.run([&] { return run_studio_app({"launch", link}); }), 0);
  g_source_remove(watch);
  EXPECT_FALSE(ever_shown);
  EXPECT_EQ(world_.wexmoor->calls().back().args.back(), link);
}

// The same sign-in link when the launch fails shows its window with the
// reason.
TEST_F(StudioStart, AHiddenSignInLaunchThatFailsShowsItsWindow) {
  testing::IdleProcess running_studio({(app_bundle_path(testing::ui::kWorldUpload) / "Contents/MacOS/RobloxStudio").string()});
  std::filesystem::remove(managed_runtime_path());
  testing::ScopedEnv no_path("PATH", "/nonexistent");
  Script script;
  script.when("the failure", [&] { return !toplevels().empty() &&
                                          find_label(GTK_WIDGET(toplevels().front()), "Roblox Studio could not start"); },
              [&] {
                GtkWindow* window = toplevels().front();
                EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
                gtk_window_close(window);
              });
  EXPECT_EQ(script.run([] { return run_studio_app({"launch", "roblox-studio-auth:1+launchmode:edit"}); }), 0);
}

}  // namespace
}  // namespace quillet::ui
