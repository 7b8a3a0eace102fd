/*
 * Checks path derivation by setting variables and the edition inside scoped blocks with ScopedEnv
 * and ScopedEdition. Later expectations depend on each block's setting ending with its scope. The
 * tests cover the fallback order of the base directories, the fixed names below data_dir, how USER
 * is reduced to a plain name, and that only a regular file reached through links counts as the
 * Flatpak marker.
 */
#include "base/paths.h"

#include <unistd.h>

#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedEnv;

TEST(Paths, BaseDirectoryRules) {
  ScopedEnv home("HOME", "/home/alex");
  // Both the empty and the relative value are ignored, so the HOME fallback applies.
  for (const char* value : {"", "data"}) {
    ScopedEnv data("XDG_DATA_HOME", std::string(value));
    EXPECT_EQ(data_dir(), "/home/alex/.local/share/quillet");
  }
  ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(data_dir(), "/home/alex/.local/share/quillet");
  {
    ScopedEdition studio(Edition::Studio);
    EXPECT_EQ(data_dir(), "/home/alex/.local/share/quillet-studio");
  }
  // XDG_CONFIG_HOME stays set for the rest of the test, including the Studio block below.
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(config_path(), "/tmp/cfg/quillet/config.json");
  {
    ScopedEdition studio(Edition::Studio);
    EXPECT_EQ(config_path(), "/tmp/cfg/quillet-studio/config.json");
  }
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  {
    ScopedEnv no_home("HOME", std::nullopt);
    // Without HOME the fallback hangs from "/".
    EXPECT_EQ(state_dir(), "/.local/state/quillet");
  }
  {
    ScopedEnv empty_home("HOME", "");
    // An empty HOME is used as it is, which leaves a relative path.
    EXPECT_EQ(cache_dir(), ".cache/quillet");
  }
  // XDG_STATE_HOME is still unset and HOME is back to /home/alex, so the HOME fallback applies
  // again.
  EXPECT_EQ(logs_dir(), "/home/alex/.local/state/quillet/logs");
}

TEST(Paths, FixedPathsBelowTheDirectories) {
  ScopedEnv data("XDG_DATA_HOME", "/d");
  EXPECT_EQ(app_bundle_path("version-1"), "/d/quillet/versions/version-1/Roblox.app");
  EXPECT_EQ(installed_json_path(), "/d/quillet/installed.json");
  EXPECT_EQ(managed_runtime_path(), "/d/quillet/wexmoor/wexmoor");
  {
    ScopedEdition studio(Edition::Studio);
    EXPECT_EQ(app_bundle_path("version-1"), "/d/quillet-studio/versions/version-1/RobloxStudio.app");
  }
  {
    ScopedEnv user("USER", "alex");
    EXPECT_EQ(prefix_home_dir(), "/d/quillet/prefix/root/Users/alex");
    EXPECT_EQ(studio_plugins_dir(), "/d/quillet/prefix/root/Users/alex/Documents/Roblox/Plugins");
  }
  // A USER that is unset, not UTF-8 or not a plain file name would move the
  // home elsewhere (or leave it at root/Users): it counts as unset.
  for (std::optional<std::string> user :
       {std::optional<std::string>(), std::optional<std::string>("\xFF\xFE"),
        std::optional<std::string>(""), std::optional<std::string>("."),
        std::optional<std::string>(".."), std::optional<std::string>("/evil"),
        std::optional<std::string>("../.."), std::optional<std::string>("a/b"),
        std::optional<std::string>("alex/")}) {
    ScopedEnv u("USER", user);
    // Every one of these values must land on the same "user" home.
    EXPECT_EQ(prefix_home_dir(), "/d/quillet/prefix/root/Users/user") << user.value_or("(unset)");
  }
  {
    ScopedEnv user("USER", "..alex");
    // A name that only begins with dots is a plain file name and is kept.
    EXPECT_EQ(prefix_home_dir(), "/d/quillet/prefix/root/Users/..alex");
  }
}

TEST(Paths, FlatpakInfoMustBeARegularFile) {
  testing::TempDir dir;
  Path info = dir / "flatpak-info";
  set_flatpak_info_path_for_testing(info);
  // Nothing exists at the path yet.
  EXPECT_FALSE(in_flatpak());
  std::filesystem::create_directory(info);
  // A directory is not a regular file.
  EXPECT_FALSE(in_flatpak());
  std::filesystem::remove(info);
  std::filesystem::create_symlink(dir / "nothing", info);
  // A dangling link does not count; once its target is written, the link is followed and the check
  // passes.
  EXPECT_FALSE(in_flatpak());
  testing::write_text(dir / "nothing", "[Application]\n");
  EXPECT_TRUE(in_flatpak());
  // Resets to the default check so other tests are unaffected.
  set_flatpak_info_path_for_testing({});
}

}  // namespace
}  // namespace quillet
