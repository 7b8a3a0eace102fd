/*
 * Tests the launch start against a fake Wexmoor runtime. The cases cover the arguments for each
 * edition and link kind, the environment each edition gets, a real start through the shell, log
 * rotation and per-launch log names, a logs directory that cannot be made, the badge file and
 * GameMode registration. The Start fixture gives each test default settings with GameMode off, a
 * plan whose runtime is the fake, and WAYLAND_DISPLAY unset. Every test that starts a client waits
 * for its pid before it checks the fake's recorded calls, the log contents or the files left
 * behind.
 */
#include "launch/start.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/edition.h"
#include "base/paths.h"
#include "session/region_badge.h"
#include "support/lib/fake_client.h"
#include "support/lib/fake_wexmoor.h"
#include "support/lib/session_bus.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ClientScript;
using testing::FakeWexmoor;
using testing::ScopedEdition;
using testing::ScopedEnv;

// Splits each "NAME=value" entry at its first '='. A later entry with the same name overwrites the
// earlier one, so the map shows only the last value. An entry with no '=' gets npos from find, and
// npos + 1 wraps to 0, so both the name and the value become the whole entry.
std::map<std::string, std::string> as_map(const std::vector<std::string>& env) {
  std::map<std::string, std::string> out;
  for (const std::string& e : env) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  return out;
}

// Keeps the environment's order and its duplicates, so the ordering check below sees the names
// exactly where roblox_environment put them.
std::vector<std::string> names(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const std::string& e : env) out.push_back(e.substr(0, e.find('=')));
  return out;
}

// Each test gets fresh settings, a fresh plan and a fake runtime. Edition and environment changes
// are made through scoped helpers and are undone when the test ends.
class Start : public ::testing::Test {
 protected:
  Start() {
    config_ = default_config();
    // GameMode stays off except in the tests that build a session bus and turn it on themselves.
    config_.gamemode = false;
    // start_roblox runs the plan's runtime, so every launch in these tests reaches the fake and
    // not a real Wexmoor.
    plan_.runtime = fake_.path();
    plan_.build = Build{"0.600.0", "version-0123456789abcdef"};
  }

  // The argument expected right after "run": the bundle path derived from the plan's build upload
  // field.
  std::string app() const { return app_bundle_path(plan_.build.upload).string(); }

  testing::ScopedHome home_;
  ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
  FakeWexmoor fake_;
  Config config_;
  LaunchPlan plan_;
};

TEST_F(Start, ArgumentsOfEachEditionAndTarget) {
  config_.launch_args = {"-a", "b"};
  std::error_code ec;
  // Uses the non-throwing overload. The relative-file case below builds its expected absolute path
  // from this directory.
  const std::string cwd = std::filesystem::current_path(ec).string();
  struct Case {
    Edition edition;
    std::optional<std::string> link;
    std::vector<std::string> expected;  // "APP" stands for the app bundle
  };
  // Player: no link or an empty one gives only the bundle, any other link is passed untrimmed
  // after -protocolString, and launch_args are never used. Studio: launch_args follow the bundle
  // for no link, a blank link and file paths. An auth link is trimmed and replaces the arguments.
  // A studio link, matched whatever its case, adds --new-instance first and -protocolHandlerLaunch
  // last. A relative file path is made absolute.
  const Case cases[] = {
      {Edition::Player, std::nullopt, {"APP"}},
      {Edition::Player, "", {"APP"}},
      {Edition::Player, " roblox-player:1+placeId:5 ", {"APP", "-protocolString", " roblox-player:1+placeId:5 "}},
      {Edition::Studio, std::nullopt, {"APP", "-a", "b"}},
      {Edition::Studio, "  ", {"APP", "-a", "b"}},
      {Edition::Studio, " roblox-studio-auth:1+code:x ", {"APP", "roblox-studio-auth:1+code:x"}},
      {Edition::Studio, "ROBLOX-STUDIO:1+task:EditPlace",
       {"--new-instance", "APP", "-a", "b", "-protocolString", "ROBLOX-STUDIO:1+task:EditPlace",
        "-protocolHandlerLaunch"}},
      {Edition::Studio, "/places/My Place.rbxl", {"APP", "-a", "b", "/places/My Place.rbxl"}},
      {Edition::Studio, "places/x.rbxl", {"APP", "-a", "b", cwd + "/places/x.rbxl"}},
  };
  for (const Case& c : cases) {
    // The edition is global state. The scope sets it for this case only and restores it at the end
    // of each iteration.
    ScopedEdition edition(c.edition);
    std::vector<std::string> expected = c.expected;
    // Swaps each case's placeholder for the fixture's real bundle path before comparing.
    std::replace(expected.begin(), expected.end(), std::string("APP"), app());
    EXPECT_EQ(roblox_arguments(config_, plan_, c.link), expected) << c.link.value_or("(none)");
  }
}

TEST_F(Start, PlayerEnvironmentIsScrubbedAndSetInOrder) {
  // The LD_ and DYLD_ prefixes and the reserved Vulkan name must be dropped. The lowercase
  // ld_lower survives because the prefix check is case-sensitive. The inherited WEXMOOR_STATS is
  // dropped as a WEXMOOR_ name.
  ScopedEnv ld("LD_QUILLET_TEST", "1"), layer("VK_LAYER_PATH", "/x"), stats("WEXMOOR_STATS", "1"),
      dyld("DYLD_INSERT_LIBRARIES", "/y"), lower("ld_lower", "kept"), wayland("WAYLAND_DISPLAY", "");
  config_.region_badge = true;
  config_.region_position = "Bottom";  // not a key: "top"
  // WEXMOOR_STATS is on the allowed list, so it is accepted. MANGOHUD is already set by the
  // mangohud setting, so it keeps that position and takes "0". The expected tail puts
  // WEXMOOR_STATS and then ZZ_LAST after every setting.
  config_.extra_env = {{"ZZ_LAST", "z"}, {"WEXMOOR_STATS", "2"}, {"MANGOHUD", "0"}};
  config_.mangohud = true;
  config_.nvidia_only = false;
  auto env = roblox_environment(config_, current_environment());
  auto map = as_map(env);
  for (const char* gone : {"LD_QUILLET_TEST", "VK_LAYER_PATH", "DYLD_INSERT_LIBRARIES"})
    EXPECT_EQ(map.count(gone), 0u) << gone;
  EXPECT_EQ(map["ld_lower"], "kept");
  EXPECT_EQ(map["WEXMOOR_STATS"], "2");  // from extra_env, not inherited
  EXPECT_EQ(map["MANGOHUD"], "0");       // extra_env replaces the setting
  EXPECT_EQ(map["WEXMOOR_PREFIX"], prefix_dir().string());
  EXPECT_EQ(map["WEXMOOR_PREFIX_SETUP"], "download");
  EXPECT_EQ(map["WEXMOOR_SWAP_INTERVAL"], "0");
  EXPECT_EQ(map["WEXMOOR_SCREEN_REFRESH_RATE"], "9999");
  EXPECT_EQ(map["WEXMOOR_METAL_PRESENTATION_MODE"], "mailbox");
  EXPECT_EQ(map["SDL_VIDEO_DRIVER"], "wayland");
  EXPECT_EQ(map["WEXMOOR_CONTROL_EDIT_KEYS"], "1");
  // The player gets the edit-keys variable. WEXMOOR_COMMAND_KEY appears only in the Studio
  // environment, as the next test shows.
  EXPECT_EQ(map.count("WEXMOOR_COMMAND_KEY"), 0u);
  EXPECT_EQ(map["WEXMOOR_OVERLAY_IMAGE"], region_badge_path().string());
  EXPECT_EQ(map["WEXMOOR_OVERLAY_POSITION"], "top");
  EXPECT_EQ(map.count("SDL_APP_ID"), 0u);

  // The settings come after what was inherited, in their fixed order, and
  // the extra variables last.
  auto order = names(env);
  std::vector<std::string> expected_tail = {
      "WEXMOOR_PREFIX",          "WEXMOOR_PREFIX_SETUP",   "WEXMOOR_SWAP_INTERVAL",
      "WEXMOOR_SCREEN_REFRESH_RATE", "WEXMOOR_METAL_PRESENTATION_MODE", "SDL_VIDEO_DRIVER",
      "WEXMOOR_CONTROL_EDIT_KEYS", "MANGOHUD",               "WEXMOOR_OVERLAY_IMAGE",
      "WEXMOOR_OVERLAY_POSITION", "WEXMOOR_STATS",           "ZZ_LAST"};
  // Inherited entries come first and vary by machine, so only the last twelve names are compared.
  ASSERT_GE(order.size(), expected_tail.size());
  // The cast keeps the iterator arithmetic in a signed difference type.
  EXPECT_EQ(std::vector<std::string>(order.end() - static_cast<long>(expected_tail.size()), order.end()),
            expected_tail);
}

// Studio keeps the reserved and WEXMOOR_ names it inherits and accepts extra names the player
// would refuse, such as LD_ALSO. It sets none of the player's display variables and no badge
// overlay.
TEST_F(Start, StudioEnvironmentKeepsWhatItInherits) {
  ScopedEdition studio(Edition::Studio);
  ScopedEnv ld("LD_QUILLET_TEST", "1"), layer("VK_LAYER_PATH", "/x"), stats("WEXMOOR_STATS", "1");
  config_.vsync = true;
  // An empty presentation mode adds no WEXMOOR_METAL_PRESENTATION_MODE, as checked below.
  config_.presentation = "";
  config_.region_badge = true;  // the player's only
  config_.extra_env = {{"LD_ALSO", "2"}, {"WEXMOOR_SWAP_INTERVAL", "1"}};
  auto map = as_map(roblox_environment(config_, current_environment()));
  EXPECT_EQ(map["LD_QUILLET_TEST"], "1");
  EXPECT_EQ(map["VK_LAYER_PATH"], "/x");
  EXPECT_EQ(map["WEXMOOR_STATS"], "1");
  EXPECT_EQ(map["LD_ALSO"], "2");
  EXPECT_EQ(map["WEXMOOR_SWAP_INTERVAL"], "1");  // only from extra_env: vsync is on
  EXPECT_EQ(map.count("WEXMOOR_SCREEN_REFRESH_RATE"), 0u);
  EXPECT_EQ(map.count("WEXMOOR_METAL_PRESENTATION_MODE"), 0u);
  EXPECT_EQ(map.count("SDL_VIDEO_DRIVER"), 0u);
  EXPECT_EQ(map["WEXMOOR_COMMAND_KEY"], "ctrl");
  EXPECT_EQ(map.count("WEXMOOR_CONTROL_EDIT_KEYS"), 0u);
  EXPECT_EQ(map.count("WEXMOOR_OVERLAY_IMAGE"), 0u);
}

// A real start through the shell. The fake records exactly one call: "run", the bundle, then the
// player link after -protocolString. Standard input comes from null, the environment is scrubbed
// and the allowed extra variable is passed.
TEST_F(Start, RunsWexmoorThroughTheShellWithTheScrubbedEnvironment) {
  ScopedEnv ld("LD_QUILLET_TEST", "1"), stats("WEXMOOR_STATS", "1");
  config_.extra_env = {{"WEXMOOR_GUI_SCALE", "2"}};
  auto launched = start_roblox(config_, plan_, "roblox-player:1");
  ASSERT_OK(launched);
  auto status = wait_for(launched->child.pid);
  ASSERT_OK(status);
  EXPECT_TRUE(status->success());

  // The shell replaced itself with Wexmoor: same process, arguments untouched.
  EXPECT_EQ(testing::fake_client_pids(fake_), std::vector<int>{launched->child.pid});
  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"run", app(), "-protocolString", "roblox-player:1"}));
  EXPECT_EQ(calls[0].stdin_kind, "null");
  EXPECT_EQ(calls[0].env.count("LD_QUILLET_TEST"), 0u);
  EXPECT_EQ(calls[0].env.count("WEXMOOR_STATS"), 0u);
  EXPECT_EQ(calls[0].env["WEXMOOR_GUI_SCALE"], "2");
  // The log lies directly in the logs directory under the roblox- prefix. The exact seconds in its
  // name are not checked.
  EXPECT_EQ(launched->log_path.parent_path(), logs_dir());
  EXPECT_TRUE(launched->log_path.filename().string().starts_with("roblox-"));
}

TEST_F(Start, LogRotationAndBothStreamsInOneFile) {
  const Path logs = logs_dir();
  // Twenty-five old logs, roblox-10.log to roblox-34.log. Their two-digit numbers make path order
  // match numeric order.
  for (int i = 10; i < 35; ++i) testing::write_text(logs / fmt::format("roblox-{}.log", i), "old");
  ClientScript script;
  // The client alternates between standard output and standard error. Finding all four lines in
  // write order in one file shows that both streams share the log.
  script.steps = {{0, "out", "one\n"}, {20, "err", "two\n"}, {20, "out", "three\n"}, {20, "err", "four\n"}};
  testing::script_fake_client(fake_, script);
  auto launched = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(launched);
  ASSERT_OK(wait_for(launched->child.pid));

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  // Keeping 20 removes the five that sort first, 10 to 14. The new launch's log then makes 21.
  ASSERT_EQ(left.size(), 21u);
  EXPECT_EQ(left.front(), "roblox-15.log");  // 10 to 14 went first
  EXPECT_EQ(testing::read_text(launched->log_path), "one\ntwo\nthree\nfour\n");
}

TEST_F(Start, EachLaunchGetsALogOfItsOwn) {
  // Launches earlier in this second and the next: their logs (one of them a
  // link planted in the log's place) must stay as they are.
  const Path logs = logs_dir();
  // Plants logs named for this second and the next, plain and "-1", so launches that land in
  // either second find those names taken.
  testing::TempDir elsewhere;
  const Path victim = elsewhere / "victim";
  testing::write_text(victim, "precious");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<Path> taken;
  for (long long s = now; s <= now + 1; ++s) {
    taken.push_back(logs / fmt::format("roblox-{}.log", s));
    testing::write_text(taken.back(), "another launch");
    taken.push_back(logs / fmt::format("roblox-{}-1.log", s));
    testing::write_text(taken.back(), "another launch");
  }
  // The "-2" name this second's sequence would reach next is a link pointing outside. Opening it
  // would overwrite the victim, so a fresh name must be picked without following it.
  std::filesystem::create_symlink(victim, logs / fmt::format("roblox-{}-2.log", now));

  ClientScript script;
  script.steps = {{0, "out", "mine\n"}};
  testing::script_fake_client(fake_, script);
  auto first = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(first);
  ASSERT_OK(wait_for(first->child.pid));
  auto second = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(second);
  ASSERT_OK(wait_for(second->child.pid));

  // Two launches in a row must never share a log, even within one second.
  EXPECT_NE(first->log_path, second->log_path);
  for (const Path& log : {first->log_path, second->log_path}) {
    EXPECT_EQ(log.parent_path(), logs);
    EXPECT_TRUE(log.filename().string().starts_with("roblox-"));
    EXPECT_TRUE(log.filename().string().ends_with(".log"));
    EXPECT_EQ(testing::read_text(log), "mine\n") << log;
  }
  for (const Path& log : taken) EXPECT_EQ(testing::read_text(log), "another launch") << log;
  EXPECT_EQ(testing::read_text(victim), "precious");
}

TEST_F(Start, FailsWhenTheLogDirectoryCannotBeMade) {
  // A regular file where the state directory belongs makes creating the logs directory fail with
  // ENOTDIR. The error carries the system's message, and no process is started.
  testing::write_text(state_dir(), "a file where the state directory belongs");
  auto launched = start_roblox(config_, plan_, std::nullopt);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().message, "Not a directory");
  EXPECT_TRUE(fake_.calls().empty());
}

// A link planted at the badge path must be replaced by an empty regular file. The link's target
// keeps its content.
TEST_F(Start, EmptiesTheBadgeWithoutFollowingAPlantedLink) {
  testing::TempDir elsewhere;
  const Path victim = elsewhere / "victim";
  testing::write_text(victim, "precious");
  std::filesystem::create_symlink(victim, region_badge_path());
  auto launched = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(launched);
  ASSERT_OK(wait_for(launched->child.pid));
  EXPECT_EQ(testing::read_text(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(region_badge_path()));
  EXPECT_EQ(std::filesystem::file_size(region_badge_path()), 0u);
}

// With a session bus and a fake GameMode, the started pid is registered. A second launch with
// gamemode off adds nothing, so the list stays at one entry.
TEST_F(Start, RegistersTheStartedProcessWithGameMode) {
  testing::SessionBus bus;
  testing::FakeGameMode gamemode;
  config_.gamemode = true;
  auto launched = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(launched);
  ASSERT_OK(wait_for(launched->child.pid));
  EXPECT_EQ(gamemode.registered(), std::vector<int>{launched->child.pid});

  config_.gamemode = false;
  launched = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(launched);
  ASSERT_OK(wait_for(launched->child.pid));
  EXPECT_EQ(gamemode.registered().size(), 1u);
}

// GameMode is wanted but no one owns its bus name. The start still succeeds and runs the client
// once.
TEST_F(Start, StartsWithoutGameModeRunning) {
  testing::SessionBus bus;  // a bus, but nobody owns GameMode's name
  config_.gamemode = true;
  auto launched = start_roblox(config_, plan_, std::nullopt);
  ASSERT_OK(launched);
  ASSERT_OK(wait_for(launched->child.pid));
  EXPECT_EQ(fake_.calls().size(), 1u);
}

}  // namespace
}  // namespace quillet
