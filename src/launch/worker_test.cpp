/*
 * Exercises the launch worker from outside: watch_for_game_window tailing a client log,
 * poll_launched_child collecting a child, and whole launches through spawn_launch_worker or
 * run_launch_flow, whose LaunchEvent stream is compared as an ordered sequence. The LaunchFlow
 * fixture puts an installed build, a prefix and a scripted Wexmoor copy under a scoped home, and
 * shortens the window-watch limit; its destructor sets the limit back. Tests that need the window
 * seen before the exit hold the scripted client on a file. They release it only after
 * receive_through has returned WindowShown, so the event order does not depend on timing.
 */
#include "launch/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/edition.h"
#include "base/paths.h"
#include "launch/machine.h"
#include "provision/installed.h"
#include "support/lib/bundle_builder.h"
#include "support/lib/fake_client.h"
#include "support/lib/fake_wexmoor.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::drain;

// O_APPEND puts each write at the current end, the way a client log grows while the watcher reads
// it. O_CREAT lets the first append create a log the watcher is already polling. A failed ASSERT
// returns from this helper only and marks the test failed.
void append(const Path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The events up to and including the first of type E (or all, when the
// channel closes first).
template <typename E>
std::vector<LaunchEvent> receive_through(Receiver<LaunchEvent>& receiver) {
  std::vector<LaunchEvent> events;
  // receive() answers an empty optional once every sender is gone, which ends the loop with
  // whatever has arrived.
  while (auto event = receiver.receive()) {
    events.push_back(std::move(*event));
    // The matching event is kept, so the result ends with it; later events stay in the channel for
    // drain.
    if (std::holds_alternative<E>(events.back())) break;
  }
  return events;
}

// The log gets 5000 filler bytes and then the marker line split mid-word, with a pause between the
// halves, so the watcher must join text across reads instead of matching each read on its own.
TEST(WindowWatch, FindsTheTextWrittenInTwoPieces) {
  testing::TempDir dir;
  const Path log = dir / "roblox-1.log";
  auto [sender, receiver] = make_channel<LaunchEvent>();
  bool found = false;
  // The sender moves into the thread, so the channel closes when watch_for_game_window returns and
  // drops it, and drain below ends.
  std::thread watcher([&, sender = std::move(sender)]() mutable {
    found = watch_for_game_window(std::move(sender), log, 20s);
  });
  append(log, std::string(5000, 'x') + "\n[client] resizing main fr");
  std::this_thread::sleep_for(200ms);  // several polls see only the first piece
  append(log, "amebuffer to 1280x800\n");
  // drain runs until the watcher has dropped its sender; the join after it only collects the
  // thread.
  auto events = drain(receiver);
  watcher.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(events, std::vector<LaunchEvent>{launch_event::WindowShown{}});
}

TEST(WindowWatch, SendsWindowShownOnceWhenTheLimitPasses) {
  testing::TempDir dir;
  const Path log = dir / "roblox-1.log";
  testing::write_text(log, "nothing of interest\n");
  auto [sender, receiver] = make_channel<LaunchEvent>();
  // A log without the marker and a log that never exists both end at the limit with false, yet
  // each still sends exactly one WindowShown.
  EXPECT_FALSE(watch_for_game_window(std::move(sender), log, 150ms));
  EXPECT_EQ(drain(receiver), std::vector<LaunchEvent>{launch_event::WindowShown{}});

  auto [sender2, receiver2] = make_channel<LaunchEvent>();
  EXPECT_FALSE(watch_for_game_window(std::move(sender2), dir / "missing.log", 100ms));
  EXPECT_EQ(drain(receiver2), std::vector<LaunchEvent>{launch_event::WindowShown{}});
}

TEST(PollLaunchedChild, AnswersUntilTheChildIsCollectedThenNeverAsksAgain) {
  SpawnRequest request = command("/bin/sh", {"-c", "read x; exit 3"});
  request.in = Stdio::null();  // `read` ends at once
  auto child = spawn(request);
  ASSERT_OK(child);
  // status starts empty. poll_launched_child fills it once the child is collected and answers
  // false from then on, so the loop stops at the exit.
  ChildState state{child->pid, std::nullopt};
  while (poll_launched_child(state)) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(state.status.has_value());
  // The shell's `exit 3` comes through as status->code().
  EXPECT_EQ(state.status->code(), 3);
  // The child is reaped: asking the system again would fail and answer true.
  EXPECT_FALSE(poll_launched_child(state));
}

// A Studio launch with everything in place: an installed build, a created
// prefix and the fake Wexmoor as the managed copy. The window watch gives up
// after a short while.
class LaunchFlow : public ::testing::Test {
 protected:
  // Writes the Studio executable into kUpload's bundle and records that build as installed, so
  // preparation finds a build in place. The config switches off auto update and the optional
  // machine tweaks, so notices appear only in tests that switch them back on.
  LaunchFlow() {
    testing::write_text(app_bundle_path(kUpload) / "Contents/MacOS/RobloxStudio", "studio");
    EXPECT_OK(write_installed_build(Build{"0.600.0", kUpload}));
    EXPECT_OK(create_dirs(prefix_dir() / "root"));
    config_ = default_config();
    config_.auto_update = false;
    config_.gamemode = false;
    config_.nvidia_only = false;
    config_.pause_wallpaper = false;
    // A short limit keeps tests whose client never shows a window quick; the destructor writes 0ms
    // back so the next test does not inherit it.
    set_window_watch_limit_for_testing(500ms);
  }
  ~LaunchFlow() override { set_window_watch_limit_for_testing(0ms); }

  // Runs a whole launch and collects its events until the channel closes.
  std::vector<LaunchEvent> launch(const std::optional<std::string>& link = std::nullopt) {
    // drain collects until the worker drops its sender, which happens at the end of the whole
    // launch.
    auto receiver = spawn_launch_worker(config_, link);
    return drain(receiver);
  }

  static constexpr const char* kUpload = "version-feedface";
  testing::ScopedHome home_;
  testing::ScopedEdition studio_{Edition::Studio};
  // Declared after home_ and studio_, so managed_runtime_path() is evaluated with both already
  // constructed.
  testing::FakeWexmoor fake_{managed_runtime_path()};
  Config config_;
};

TEST_F(LaunchFlow, FailedPreparationSendsOnlyFailed) {
  // A Wexmoor path that does not exist fails preparation. The stream then holds a single Failed
  // with the user-facing text, and the Wexmoor copy is never called.
  config_.wexmoor = (home_ / "no-wexmoor").string();
  EXPECT_EQ(launch(), std::vector<LaunchEvent>{launch_event::Failed{
                          "Wexmoor was not found. Set its path in Settings, or install one with "
                          "`quillet-studio wexmoor <path>`."}});
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(LaunchFlow, FailedStartComesAfterTheNotices) {
  // A running video wallpaper gives one notice; "NVIDIA only" without the
  // driver gives another (on machines without NVIDIA's driver).
  testing::TempDir bin;
  // idle_process is copied under the wallpaper program's name and started, so the launch finds a
  // running video wallpaper.
  std::filesystem::copy_file(testing::test_program("idle_process"), bin / "mpvpaper");
  SpawnRequest request = command((bin / "mpvpaper").string(), {});
  request.in = Stdio::null();
  request.out = Stdio::pipe();
  auto wallpaper = spawn(request);
  ASSERT_OK(wallpaper);
  char ready[6];
  // Reading six bytes from its stdout blocks until the process has written them, so it is up
  // before the launch looks for it; the pipe is closed afterwards.
  ASSERT_EQ(::read(wallpaper->out_pipe.get(), ready, sizeof ready), 6);
  wallpaper->out_pipe.reset();

  config_.nvidia_only = true;
  config_.pause_wallpaper = true;
  // A plain file at state_dir() makes creating the logs directory fail with "Not a directory", the
  // Failed that ends the stream after the notices.
  testing::write_text(state_dir(), "a file where the logs directory should go");
  auto events = launch();
  ::kill(wallpaper->pid, SIGKILL);
  (void)wait_for(wallpaper->pid);

  std::vector<LaunchEvent> expected;
  // The driver notices depend on the machine, so the expected ones come from machine_notices with
  // the same input rather than from a fixed list.
  for (const Notice& n : machine_notices(true, false, std::nullopt))
    expected.push_back(launch_event::Notice{n.title, n.text});
  expected.push_back(launch_event::Notice{
      "Video wallpaper pause set up",
      "mpvpaper reads its pause list when it starts; restart the wallpaper once for it to pause during games."});
  expected.push_back(launch_event::Failed{"Not a directory"});
  EXPECT_EQ(events, expected);
  // Start failed before any client command ran, so the Wexmoor copy received no calls.
  EXPECT_TRUE(fake_.calls().empty());
}

// The client's exit is sent as it happens, while the watch for its window
// goes on. The watch here outlasts any machine's delay, and ends when the
// test writes its line.
TEST_F(LaunchFlow, AQuickExitComesBeforeWindowShown) {
  testing::ClientScript script;
  script.window_delay_ms = -1;  // exits at once without a window
  testing::script_fake_client(fake_, script);
  // With a ten-minute limit, the WindowShown below can only come from the line the test appends,
  // not from the limit running out.
  set_window_watch_limit_for_testing(10min);
  auto receiver = spawn_launch_worker(config_, std::nullopt);
  // Stops at Exited while the worker is still watching the log.
  auto events = receive_through<launch_event::Exited>(receiver);
  // Appends the marker to every file in logs_dir(), because the test does not know the client
  // log's name.
  for (const auto& entry : std::filesystem::directory_iterator(logs_dir()))
    append(entry.path(), testing::kWindowShownLine);
  for (LaunchEvent& event : drain(receiver)) events.push_back(std::move(event));
  EXPECT_EQ(events, (std::vector<LaunchEvent>{launch_event::Launched{}, launch_event::Exited{},
                                              launch_event::WindowShown{}}));
}

// The client stays until the test has seen its window.
TEST_F(LaunchFlow, ANormalRunShowsTheWindowThenExits) {
  testing::ClientScript script;
  script.window_delay_ms = 50;
  // The scripted client waits for this file before exiting, so Exited cannot come before the test
  // has read WindowShown.
  script.hold_until = home_ / "client-may-exit";
  testing::script_fake_client(fake_, script);
  set_window_watch_limit_for_testing(20s);
  auto receiver = spawn_launch_worker(config_, "roblox-studio:1+launchmode:edit");
  auto events = receive_through<launch_event::WindowShown>(receiver);
  testing::release_client(*script.hold_until);
  for (LaunchEvent& event : drain(receiver)) events.push_back(std::move(event));
  EXPECT_EQ(events, (std::vector<LaunchEvent>{launch_event::Launched{}, launch_event::WindowShown{},
                                              launch_event::Exited{}}));
  // Exactly one client process was started for the link.
  ASSERT_EQ(testing::fake_client_pids(fake_).size(), 1u);
}

TEST_F(LaunchFlow, AGoneWindowDoesNotStopTheWorker) {
  testing::ClientScript script;
  script.stay_ms = 300;
  testing::script_fake_client(fake_, script);
  auto [sender, receiver] = make_channel<LaunchEvent>();
  // run_launch_flow runs directly on a thread here, so the test holds the receiver and can drop it
  // in the middle of the launch.
  std::thread worker(run_launch_flow, std::move(sender), config_, std::nullopt);
  auto first = receiver.receive();
  { auto gone = std::move(receiver); }
  worker.join();  // returns once the client has exited
  EXPECT_EQ(first, std::optional<LaunchEvent>(launch_event::Launched{}));
  EXPECT_EQ(testing::fake_client_pids(fake_).size(), 1u);
}

TEST(PlayerLaunchFlow, TheGameSessionFollowsTheClientAndTheProfileIsReported) {
  testing::ScopedHome home;
  testing::make_test_app(app_bundle_path("version-cafe"));
  ASSERT_OK(write_installed_build(Build{"0.600.0", "version-cafe"}));
  ASSERT_OK(create_dirs(prefix_dir() / "root"));
  testing::FakeWexmoor fake(managed_runtime_path());
  testing::ClientScript script;
  script.window_delay_ms = 50;
  script.hold_until = home / "client-may-exit";  // until the test has seen the window
  testing::script_fake_client(fake, script);
  Config config = default_config();
  config.auto_update = false;
  config.gamemode = false;
  config.nvidia_only = false;
  config.pause_wallpaper = false;
  config.discord.enabled = false;
  // The profile's id matches placeId in the link below, so Launched carries the profile name
  // "Obby".
  config.profiles = {Profile{1818, "Obby", 0, 0, {}}};

  auto receiver = spawn_launch_worker(config, "roblox-player:1+launchmode:play+placeId:1818");
  auto events = receive_through<launch_event::WindowShown>(receiver);
  testing::release_client(*script.hold_until);
  for (LaunchEvent& event : drain(receiver)) events.push_back(std::move(event));
  // Unlike the Studio launches above, this stream starts with a Progress step before Launched.
  EXPECT_EQ(events,
            (std::vector<LaunchEvent>{launch_event::Progress{"Checking Roblox", std::nullopt},
                                      launch_event::Launched{"Obby"}, launch_event::WindowShown{},
                                      launch_event::Exited{}}));
  EXPECT_EQ(testing::fake_client_pids(fake).size(), 1u);
}

}  // namespace
}  // namespace quillet
