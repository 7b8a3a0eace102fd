// `launch` without a window, run as a user would: the programs prepare and
// start a client through the fake Wexmoor.
#include <algorithm>

#include "base/config.h"
#include "base/paths.h"
#include "integrity/verify.h"
#include "launch/machine.h"
#include "provision/installed.h"
#include "support/lib/bundle_builder.h"
#include "support/lib/fake_client.h"
#include "support/lib/fake_wexmoor.h"
#include "support/lib/test_signer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ClientScript;
using testing::FakeWexmoor;
using testing::ScopedEdition;
using testing::ScopedEnv;
using testing::run_program;

// The upload id under which the build is recorded and its app bundle placed.
constexpr const char* kUpload = "version-0a1b2c3d4e5f6789";

// A minimal Info.plist that names the executable and the version 0.600.0 recorded for the build
// below.
std::string info_plist(std::string_view executable) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleExecutable</key>\n\t<string>{}</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>0.600.0</string>\n"
      "</dict>\n</plist>\n",
      executable);
}

// The run of the client among the fake's runs (the prefix runs come first).
testing::FakeCall client_run(const FakeWexmoor& fake) {
  // Returns the first recorded call whose first argument is "run". If there is none, it records a
  // failure and returns an empty call, so the later checks fail instead of crashing.
  for (const auto& call : fake.calls())
    if (!call.args.empty() && call.args[0] == "run") return call;
  ADD_FAILURE() << "the client was not started";
  return {};
}

// Members are built in order of declaration, so the temporary HOME exists before the environment
// overrides. The three inherited variables are what the tests check: Studio passes them to the
// client and Player scrubs them.
class HeadlessLaunch : public ::testing::Test {
 protected:
  // Records the edition's build as installed and its Wexmoor as the managed
  // copy; updates are off, so nothing reaches for the network.
  void set_up(Edition edition, std::string_view executable_bytes) {
    // This edition applies only until set_up returns. The bundle and runtime paths are taken while
    // it holds, and each test then sets its own edition for its runs.
    ScopedEdition scoped(edition);
    const std::string executable = edition == Edition::Studio ? "RobloxStudio" : "RobloxPlayer";
    contents_ = app_bundle_path(kUpload) / "Contents";
    testing::write_text(contents_ / "Info.plist", info_plist(executable));
    testing::write_text(contents_ / "Resources" / "content.txt", "textures");
    // The executable's bytes come from the caller: text for Studio, an unsigned executable, or ""
    // when make_test_app signs the bundle afterwards.
    testing::write_text(contents_ / "MacOS" / executable, std::string(executable_bytes));
    ASSERT_OK(write_installed_build(Build{"0.600.0", kUpload}));
    // The fake stands at the managed runtime path, so the launch uses it without any setting
    // naming it.
    fake_ = std::make_unique<FakeWexmoor>(managed_runtime_path());
    config_ = default_config();
    config_.auto_update = false;
    // The machine's own findings would add lines to what the tests compare.
    config_.nvidia_only = false;
    config_.pause_wallpaper = false;
  }

  // Tests change config_ between set_up and save. Nothing reaches the programs until this call.
  void save() {
    ASSERT_OK(save_config(config_));
  }

  // The app bundle directory, which is the client's first argument after "run".
  std::string app() const { return contents_.parent_path().string(); }

  testing::ScopedHome home_;
  ScopedEnv headless_{"QUILLET_NO_WINDOW", "1"};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus"};
  ScopedEnv inherited_ld_{"LD_QUILLET_TEST", "1"};
  ScopedEnv inherited_layer_{"VK_LAYER_PATH", "/opt/layers"};
  ScopedEnv inherited_runtime_{"WEXMOOR_STATS", "1"};
  Path contents_;
  std::unique_ptr<FakeWexmoor> fake_;
  Config config_;
};

TEST_F(HeadlessLaunch, StudioOpensPlaceFilesAndLinksWithTheTablesArguments) {
  set_up(Edition::Studio, "studio");
  ScopedEdition studio(Edition::Studio);
  config_.launch_args = {"-debug", "x y"};
  config_.extra_env = {{"LD_STUDIO_EXTRA", "1"}, {"WEXMOOR_PREFIX", "/elsewhere"}};
  save();
  const std::string place = (home_ / "My Place.rbxl").string();
  struct Case {
    std::string link;
    std::vector<std::string> after_run;
  };
  // Three link forms are covered. A place file goes after the launch arguments. A roblox-studio
  // link is trimmed of its blanks and passed with --new-instance, -protocolString and
  // -protocolHandlerLaunch. An auth link is passed alone, without the launch arguments.
  const std::vector<Case> cases = {
      {place, {app(), "-debug", "x y", place}},
      {" roblox-studio:1+launchmode:edit+task:EditPlace+placeId:1818 ",
       {"--new-instance", app(), "-debug", "x y", "-protocolString",
        "roblox-studio:1+launchmode:edit+task:EditPlace+placeId:1818", "-protocolHandlerLaunch"}},
      {"roblox-studio-auth:1+code:abc", {app(), "roblox-studio-auth:1+code:abc"}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Clears the fake's record of runs, so each case sees only its own launch.
    std::filesystem::remove(fake_->dir() / "calls.jsonl");
    auto r = run_program(testing::studio_program(), {"launch", c.link});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Only the first launch creates the prefix and prints its progress line. Later launches print
    // just the blank line.
    if (first) {
      // The first launch had Wexmoor create the prefix.
      EXPECT_EQ(r.err, "Setting up the Wexmoor prefix\n\n");
      EXPECT_EQ(fake_->prefix_words(), std::vector<std::string>{"create"});
      first = false;
    } else {
      EXPECT_EQ(r.err, "\n");
    }
    auto run = client_run(*fake_);
    std::vector<std::string> expected = {"run"};
    expected.insert(expected.end(), c.after_run.begin(), c.after_run.end());
    EXPECT_EQ(run.args, expected);
    EXPECT_EQ(run.env["LD_QUILLET_TEST"], "1");
    EXPECT_EQ(run.env["VK_LAYER_PATH"], "/opt/layers");
    EXPECT_EQ(run.env["WEXMOOR_STATS"], "1");
    EXPECT_EQ(run.env["LD_STUDIO_EXTRA"], "1");
    EXPECT_EQ(run.env["WEXMOOR_PREFIX"], "/elsewhere");  // extra_env comes last
    EXPECT_EQ(run.env["WEXMOOR_COMMAND_KEY"], "ctrl");
    EXPECT_EQ(run.env["WEXMOOR_PREFIX_SETUP"], "download");
    EXPECT_EQ(run.stdin_kind, "null");
  }
}

TEST_F(HeadlessLaunch, StudioExitStatusFollowsTheClient) {
  set_up(Edition::Studio, "studio");
  ScopedEdition studio(Edition::Studio);
  save();
  struct Case {
    int status;
    int signal;
    int expected;
  };
  // A clean exit gives 0. A nonzero status (3) or death by signal 9 both give 1.
  for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 1}, Case{0, 9, 1}}) {
    ClientScript script;
    script.status = c.status;
    script.signal = c.signal;
    testing::script_fake_client(*fake_, script);
    auto r = run_program(testing::studio_program(), {"launch"});
    EXPECT_EQ(r.exit_code, c.expected) << c.status << " " << c.signal << ": " << r.err;
  }
}

TEST_F(HeadlessLaunch, NoticesArePrintedAfterTheProgress) {
  set_up(Edition::Studio, "studio");
  ScopedEdition studio(Edition::Studio);
  config_.nvidia_only = true;
  save();
  std::string expected = "Setting up the Wexmoor prefix\n\n";
  // Each notice is printed as "program: title: text" after the progress text.
  for (const Notice& notice : machine_notices(true, false, std::nullopt))
    expected += fmt::format("quillet-studio: {}: {}\n", notice.title, notice.text);
  auto r = run_program(testing::studio_program(), {"launch"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, expected);
}

// An unsigned executable is refused after "Checking Roblox", and the client never starts.
TEST_F(HeadlessLaunch, PlayerRefusesAClientThatIsNotSigned) {
  set_up(Edition::Player, testing::unsigned_executable());
  save();
  auto r = run_program(testing::player_program(), {"launch"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string refusal =
      "Checking Roblox\n\nquillet: " + modified_install_message("MacOS/RobloxPlayer: not signed") + "\n";
  EXPECT_TRUE(r.err.ends_with(refusal)) << r.err;
  // Only the prefix creation ran, because the refusal comes before any other run.
  EXPECT_EQ(fake_->calls().size(), 1u);  // only the prefix creation
  EXPECT_EQ(fake_->prefix_words(), std::vector<std::string>{"create"});
}

TEST_F(HeadlessLaunch, PlayerStartsATestSignedClientWithTheScrubbedEnvironment) {
  set_up(Edition::Player, "");
  testing::make_test_app(contents_.parent_path());  // sealed and signed under the test anchors
  config_.extra_env = {{"WEXMOOR_GUI_SCALE", "2"}, {"MANGOHUD_CONFIG", "fps"}};
  config_.flags = {{"FFlagDebugSkyGray", true}};
  save();
  const std::string link = "roblox-player:1+launchmode:play+placeId:1818";

  // The shipped program trusts only Roblox's signature.
  auto shipped = run_program(testing::player_program(), {"launch", link});
  EXPECT_EQ(shipped.exit_code, 1);
  EXPECT_NE(shipped.err.find("this install was modified"), std::string::npos) << shipped.err;

  // The test-signed build accepts the bundle. Unlike Studio, the Player passes the link without
  // --new-instance and gives no launch arguments.
  auto r = run_program(testing::testsigned_player_program(), {"launch", link});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto run = client_run(*fake_);
  EXPECT_EQ(run.args, (std::vector<std::string>{"run", app(), "-protocolString", link}));
  for (const char* scrubbed : {"LD_QUILLET_TEST", "VK_LAYER_PATH", "WEXMOOR_STATS"})
    EXPECT_EQ(run.env.count(scrubbed), 0u) << scrubbed;
  EXPECT_EQ(run.env["WEXMOOR_GUI_SCALE"], "2");
  EXPECT_EQ(run.env["MANGOHUD_CONFIG"], "fps");
  EXPECT_EQ(run.env["WEXMOOR_CONTROL_EDIT_KEYS"], "1");
  // Before starting the client, the Player runs create, then info, then verify on the prefix.
  EXPECT_EQ(fake_->prefix_words(), (std::vector<std::string>{"create", "info", "verify"}));
}

// Foreign code in a first x86-64 slice, with a code directory of its own
// (its own page hashes, the pinned team, the bundle's seal) but no CMS
// signature, put before the genuine slice: a loader would run it.
TEST_F(HeadlessLaunch, AForeignX86SliceBeforeTheGenuineOneIsRefusedByVerifyAndLaunch) {
  set_up(Edition::Player, "");
  testing::make_test_app(contents_.parent_path());
  const Path executable = contents_ / "MacOS" / "RobloxPlayer";
  testing::SliceRecipe foreign;
  // The slice holds 9000 filler bytes and reuses the bundle's own Info.plist and CodeResources, so
  // only the missing CMS signature and the second x86_64 slice set it apart.
  foreign.code = std::string(9000, '\x90');
  foreign.with_cms = false;
  foreign.info_plist = testing::read_text(contents_ / "Info.plist");
  foreign.code_resources = testing::read_text(contents_ / "_CodeSignature/CodeResources");
  testing::write_text(executable, testing::universal({{testing::CPU_X86_64, testing::sign_slice(foreign).bytes},
                                                      {testing::CPU_X86_64, testing::read_text(executable)}}));
  save();
  const std::string reason = "MacOS/RobloxPlayer: more than one slice of x86_64 code in it";

  // verify and launch must give the same reason for the refusal.
  auto verify = run_program(testing::testsigned_player_program(), {"verify", app()});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_NE(verify.out.find(reason), std::string::npos) << verify.out;

  auto launch = run_program(testing::testsigned_player_program(), {"launch"});
  EXPECT_EQ(launch.exit_code, 1);
  EXPECT_TRUE(launch.err.ends_with("quillet: " + modified_install_message(reason) + "\n")) << launch.err;
  // No call may start the client.
  for (const auto& call : fake_->calls()) EXPECT_NE(call.args.at(0), "run");
}

TEST_F(HeadlessLaunch, PlayerFailsWithoutWexmoor) {
  set_up(Edition::Player, "");
  std::filesystem::remove(managed_runtime_path());
  save();
  // The managed copy is removed, and PATH names a directory that does not exist, so no Wexmoor can
  // be found through it. The message then begins after a blank line.
  auto r = run_program(testing::player_program(), {"launch"}, {"PATH=/nonexistent"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "\nquillet: Wexmoor was not found. Set its path in Settings, or install one with "
            "`quillet wexmoor <path>`.\n");
}

}  // namespace
}  // namespace quillet
