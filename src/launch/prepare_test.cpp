/*
 * Tests preparation against a fake Wexmoor, a temporary home, and endpoints pointing at port 1 on
 * the loopback address. The fixture turns off auto update, NVIDIA only and wallpaper pause;
 * install puts a build into versions/, and RunningClient looks like a running client of a version
 * through its arguments. The tests cover prefix creation, bare runtime names, unsafe variables,
 * profiles, app verification, prefix updates while clients run and Studio's reuse of a running
 * build.
 */
#include "launch/prepare.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/edition.h"
#include "base/paths.h"
#include "integrity/verify.h"
#include "launch/settings_files.h"
#include "support/lib/bundle_builder.h"
#include "support/lib/fake_wexmoor.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::FakeAnswer;
using testing::FakeWexmoor;
using testing::ScopedEdition;

// An idle process whose arguments make it look like a client of `version`.
class RunningClient : public testing::IdleProcess {
 public:
  // The one argument is the client executable inside that version's bundle, Studio or Player by
  // the current edition.
  explicit RunningClient(const std::string& version)
      : IdleProcess({(app_bundle_path(version) / "Contents/MacOS" /
                      (is_studio() ? "RobloxStudio" : "RobloxPlayer"))
                         .string()}) {}
};

struct Progress {
  std::vector<std::string> texts;
  // The callback captures this, so the Progress must outlive every use of the returned function.
  ProgressFn fn() {
    return [this](std::string_view text, std::optional<double>) { texts.emplace_back(text); };
  }
};

class Prepare : public ::testing::Test {
 protected:
  Prepare() {
    config_ = default_config();
    config_.auto_update = false;
    config_.nvidia_only = false;
    config_.pause_wallpaper = false;
    // Should anything ask Roblox, it gets no answer.
    testing::write_text(home_ / "endpoints.json",
                        R"({"clientsettings": "http://127.0.0.1:1", "clientsettings_direct": "http://127.0.0.1:1"})");
  }

  // A build in versions/ (signed by the test chain for the player), recorded
  // as installed when `record`.
  void install(const std::string& upload, bool record = true, const std::string& version = "0.600.0") {
    const Path app = app_bundle_path(upload);
    if (is_studio()) {
      testing::write_text(app / "Contents/Info.plist",
                          testing::info_plist("RobloxStudio", "com.roblox.RobloxStudio"));
      testing::write_text(app / "Contents/MacOS/RobloxStudio", "studio");
    } else {
      testing::make_test_app(app);
    }
    if (record) {
      ASSERT_OK(write_installed_build(Build{version, upload}));
    }
  }

  testing::ScopedHome home_;
  // Declared after home_, so the endpoints path is built from the temporary home.
  testing::ScopedEnv endpoints_{"QUILLET_ENDPOINTS", (home_ / "endpoints.json").string()};
  // At the managed runtime path, so a config with no Wexmoor path finds it, as plan->runtime
  // checks later.
  FakeWexmoor fake_{managed_runtime_path()};
  Config config_;
  Progress progress_;
};

TEST_F(Prepare, PrefixIsCreatedOnlyWhenItsRootIsNoDirectory) {
  // answer is the fake's reply to create; runs tells whether Wexmoor must be called at all.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    FakeAnswer answer;
    std::optional<std::string> error;  // nullopt: success
    bool runs;
  };
  const Path root = prefix_dir() / "root";
  const std::vector<Case> cases = {
      {"root is a directory", [&] { ASSERT_OK(create_dirs(root)); }, {}, std::nullopt, false},
      {"no prefix", [] {}, {}, std::nullopt, true},
      // Wexmoor is asked (and the fake, finding a file there, fails).
      {"root is a file", [&] { testing::write_text(root, "x"); }, {}, "`wexmoor prefix create` failed (exit status: 1)",
       true},
      {"create fails", [] {}, {"", "no space\n", 3, 0}, "`wexmoor prefix create` failed (exit status: 3)", true},
      {"create is killed", [] {}, {"", "", 0, SIGKILL}, "`wexmoor prefix create` failed (signal: 9 (SIGKILL))",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no prefix and cleared call records, so calls holds only this case's
    // spawn.
    std::filesystem::remove_all(prefix_dir());
    std::filesystem::remove(fake_.dir() / "calls.jsonl");
    std::filesystem::remove(fake_.dir() / "create.count");
    fake_.answer("create", c.answer);
    c.arrange();
    Progress progress;
    auto created = ensure_prefix_created(fake_.path(), progress.fn());
    if (c.error) {
      ASSERT_FALSE(created.ok());
      EXPECT_EQ(created.error().message, *c.error);
    } else {
      EXPECT_OK(created);
    }
    auto calls = fake_.calls();
    if (!c.runs) {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(progress.texts.empty());
      continue;
    }
    EXPECT_EQ(progress.texts, std::vector<std::string>{"Setting up the Wexmoor prefix"});
    // Exactly one call, with the prefix path, download setup and null standard input, as
    // ensure_prefix_created builds them.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"prefix", "create", prefix_dir().string()}));
    EXPECT_EQ(calls[0].env["WEXMOOR_PREFIX_SETUP"], "download");
    EXPECT_EQ(calls[0].stdin_kind, "null");
  }

  testing::TempDir dir;
  testing::write_text(dir / "wexmoor", "#!/bin/sh\n");
  ::chmod((dir / "wexmoor").c_str(), 0644);
  std::filesystem::remove_all(prefix_dir());
  // A script without execute permission fails at spawn, so the message carries the system's error
  // text.
  auto created = ensure_prefix_created(dir / "wexmoor", progress_.fn());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message, "could not run Wexmoor: Permission denied");
}

TEST_F(Prepare, ABareWexmoorNameIsTheWorkingDirectorysFile) {
  ScopedEdition studio(Edition::Studio);
  install("version-aaaa");
  // Another "wexmoor" in PATH must not be the one that runs.
  testing::TempDir path_dir;
  testing::write_text(path_dir / "wexmoor", "#!/bin/sh\nexit 7\n");
  ::chmod((path_dir / "wexmoor").c_str(), 0755);
  // PATH holds only a script that exits 7, so success shows the working directory's fake ran
  // instead.
  testing::ScopedEnv path("PATH", path_dir.path().string());
  const Path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(fake_.dir());
  config_.wexmoor = "wexmoor";
  auto plan = prepare_launch(config_, std::nullopt, progress_.fn());
  std::filesystem::current_path(old_cwd);
  ASSERT_OK(plan);
  EXPECT_EQ(plan->runtime, Path("./wexmoor"));
  // Only create was asked, since the Studio path never checks the prefix.
  EXPECT_EQ(fake_.prefix_words(), std::vector<std::string>{"create"});
}

TEST_F(Prepare, PlayerRefusesTheFirstExtraVariableThatCouldLoadCode) {
  install("version-aaaa");
  // Only LD_PRELOAD is named, as the loop stops at the first refused name.
  config_.extra_env = {{"WEXMOOR_PREFIX", "/x"}, {"LD_PRELOAD", "/y"}, {"MANGOHUD_CONFIG", "fps"}};
  auto plan = prepare_launch(config_, std::nullopt, progress_.fn());
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message,
            "the extra environment variable LD_PRELOAD can load code into Roblox; remove it from Quillet's config");
}

TEST_F(Prepare, PlayerAppliesTheFirstProfileOfTheLinksPlace) {
  install("version-aaaa");
  const Path settings = roblox_settings_dir() / "GlobalBasicSettings_13.xml";
  const std::string xml =
      "<int name=\"FramerateCap\">-1</int>\n<token name=\"SavedQualityLevel\">0</token>\n"
      "<int name=\"GraphicsQualityLevel\">1</int>\n";
  config_.frame_cap = 144;
  config_.flags = {{"FIntDebugForceMSAASamples", 4}, {"FFlagDebugSkyGray", true}, {"FFlagNotOurs", 1}};
  // Obby sets quality 5 and cap 60, removes FFlagDebugSkyGray with null, and adds one known flag
  // and one unknown that gets dropped.
  Profile obby{1818, "Obby", 5, 60, {{"FFlagDebugSkyGray", nullptr}, {"DFIntTextureQualityOverride", 2},
                                    {"FFlagAlsoNotOurs", true}}};
  // Same place as Obby but later in the list, so it is never applied.
  Profile second{1818, "Second", 9, 30, {}};
  // Place id 0, which no link below carries.
  Profile zero{0, "Zero", 1, 1, {}};
  config_.profiles = {zero, obby, second};

  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> profile;
    std::string flags;
    std::string settings;
  };
  // Without a profile only the two known config flags are written; FFlagNotOurs is dropped.
  const std::string general_flags = "{\n  \"FFlagDebugSkyGray\": true,\n  \"FIntDebugForceMSAASamples\": 4\n}";
  const std::string general_settings =
      "<int name=\"FramerateCap\">144</int>\n<token name=\"SavedQualityLevel\">0</token>\n"
      "<int name=\"GraphicsQualityLevel\">1</int>\n";
  // The first link carries place 1818 URL-encoded in placelauncherurl, choosing Obby: cap 60,
  // quality 5, GraphicsQualityLevel 11. No link, an empty link and a link with no matching profile
  // keep the general values.
  const Case cases[] = {
      {"roblox-player:1+launchmode:play+placelauncherurl:https%3A%2F%2Fwww.roblox.com%2FGame%2FPlaceLauncher.ashx%3FplaceId%3D1818",
       "Obby", "{\n  \"DFIntTextureQualityOverride\": 2,\n  \"FIntDebugForceMSAASamples\": 4\n}",
       "<int name=\"FramerateCap\">60</int>\n<token name=\"SavedQualityLevel\">5</token>\n"
       "<int name=\"GraphicsQualityLevel\">11</int>\n"},
      {std::nullopt, std::nullopt, general_flags, general_settings},
      {"", std::nullopt, general_flags, general_settings},
      {"roblox-player:1+placeId:77", std::nullopt, general_flags, general_settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.value_or("(none)"));
    testing::write_text(settings, xml);
    Progress progress;
    auto plan = prepare_launch(config_, c.link, progress.fn());
    ASSERT_OK(plan);
    EXPECT_EQ(plan->profile, c.profile);
    EXPECT_EQ(plan->runtime, fake_.path());
    EXPECT_EQ(plan->build.upload, "version-aaaa");
    EXPECT_EQ(progress.texts, std::vector<std::string>{"Checking Roblox"});
    EXPECT_EQ(testing::read_text(fast_flags_path(app_bundle_path("version-aaaa"))), c.flags);
    EXPECT_EQ(testing::read_text(settings), c.settings);
  }

  // Nothing the table knows: no FastFlags file at all.
  config_.flags = {{"FFlagNotOurs", 1}};
  ASSERT_OK(prepare_launch(config_, std::nullopt, progress_.fn()));
  // With no known flag left, no FastFlags file is written at all.
  EXPECT_FALSE(std::filesystem::exists(fast_flags_path(app_bundle_path("version-aaaa"))));
}

TEST_F(Prepare, PlayerRefusesAModifiedApp) {
  install("version-aaaa");
  // One resource changed after signing makes verification fail.
  testing::write_text(app_bundle_path("version-aaaa") / "Contents" / testing::TEST_APP_RESOURCE, "changed");
  auto plan = prepare_launch(config_, std::nullopt, progress_.fn());
  ASSERT_FALSE(plan.ok());
  // The expected text comes from verify_app's own error, so only the wrapping message is compared.
  auto verified = verify_app(app_bundle_path("version-aaaa"));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(plan.error().message, modified_install_message(verified.error().message));
}

TEST_F(Prepare, PrefixUpdatesOnlyWhileNoClientRuns) {
  install("version-aaaa");
  ASSERT_OK(create_dirs(prefix_dir() / "root"));
  // The info answer reports the prefix as behind, so check_prefix wants an update.
  fake_.answer("info", {"pinned: base 14.5 (behind: 14.4)\n", "", 0, 0}, 1);
  {
    // While this client runs, may_update is false and the needed update becomes the error.
    RunningClient client("version-aaaa");
    auto plan = prepare_launch(config_, std::nullopt, progress_.fn());
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message,
              modified_install_message("the Wexmoor prefix needs an update; close Roblox and try again"));
  }
  // Clearing the call log and info count leaves only the second preparation's calls to compare.
  std::filesystem::remove(fake_.dir() / "calls.jsonl");
  std::filesystem::remove(fake_.dir() / "info.count");
  ASSERT_OK(prepare_launch(config_, std::nullopt, progress_.fn()));
  // With no client running, the prefix is updated, checked again and verified.
  EXPECT_EQ(fake_.prefix_words(), (std::vector<std::string>{"info", "update", "info", "verify"}));
}

TEST_F(Prepare, StudioStartsTheBuildARunningStudioUses) {
  ScopedEdition studio(Edition::Studio);
  config_.wexmoor = fake_.path().string();
  config_.auto_update = true;  // still no lookup while a Studio runs
  config_.flags = {{"FFlagNotOurs", 1}};
  install("version-new", true, "0.610.0");
  install("version-b", false);
  install("version-a", false);
  ASSERT_OK(create_dirs(prefix_dir() / "root"));
  // This Info.plist has no CFBundleShortVersionString, so the name stands for the version.
  testing::write_text(app_bundle_path("version-b") / "Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  struct Case {
    std::vector<std::string> running;
    std::string version;
    std::string upload;
  };
  const Case cases[] = {
      // The name that sorts first, its version from Info.plist.
      {{"version-b", "version-a"}, "0.700.0", "version-a"},
      // No version in Info.plist: the name stands for it.
      {{"version-b"}, "version-b", "version-b"},
      // The installed record names it; a build that is not unpacked is passed over.
      {{"version-new", "version-gone"}, "0.610.0", "version-new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    // Clients live for one case; the vector destroys them before the next case starts.
    std::vector<std::unique_ptr<RunningClient>> clients;
    for (const std::string& name : c.running) clients.push_back(std::make_unique<RunningClient>(name));
    auto plan = prepare_launch(config_, std::nullopt, progress_.fn());
    ASSERT_OK(plan);
    EXPECT_EQ(plan->build.version, c.version);
    EXPECT_EQ(plan->build.upload, c.upload);
    EXPECT_EQ(plan->profile, std::nullopt);
    // Studio writes every flag it is given.
    EXPECT_EQ(testing::read_text(fast_flags_path(app_bundle_path(c.upload))), "{\n  \"FFlagNotOurs\": 1\n}");
  }
  EXPECT_TRUE(progress_.texts.empty());  // nothing was looked up or installed
}

}  // namespace
}  // namespace quillet
