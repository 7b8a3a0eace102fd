/*
 * Checks how locate_runtime chooses a Wexmoor. A table gives, for each edition and Flatpak state,
 * which candidates exist and which path must win, and each case builds them afresh in a temporary
 * home, sandbox and PATH. A second test covers the PATH search itself: empty entries, an unset
 * PATH and a directory name that is not UTF-8.
 */
#include "provision/runtime_locate.h"

#include <unistd.h>

#include "base/paths.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedEnv;

enum class Found { Nothing, Bundled, Configured, Managed, InPath };
enum class Configured { None, File, Missing, Directory, WithNul };

// A Flatpak marker and a Flatpak Wexmoor that tests can switch on and off.
struct FlatpakSandbox {
  testing::TempDir dir;
  // Both overrides are set whether or not the files are written, so a case with `inside` or
  // `bundled` false points at a path that does not exist.
  FlatpakSandbox(bool inside, bool bundled) {
    if (inside) testing::write_text(dir / "flatpak-info", "[Application]\n");
    if (bundled) testing::write_text(dir / "app/bin/wexmoor", "bundled");
    set_flatpak_info_path_for_testing(dir / "flatpak-info");
    set_flatpak_runtime_path_for_testing(dir / "app/bin/wexmoor");
  }
  ~FlatpakSandbox() {
    set_flatpak_info_path_for_testing({});
    set_flatpak_runtime_path_for_testing({});
  }
};

TEST(LocateRuntime, OrderOfCandidatesPerEditionInsideAndOutsideAFlatpak) {
  struct Case {
    Edition edition;
    bool flatpak, bundled;
    Configured configured;
    bool managed, in_path;
    Found expected;
  };
  const Edition P = Edition::Player, S = Edition::Studio;
  // Case 1: inside a Flatpak, Player with no bundled copy finds Nothing though all the other
  // candidates exist; case 10: Studio's missing configured path also gives Nothing.
  const Case cases[] = {
      {P, true, true, Configured::File, true, true, Found::Bundled},
      {P, true, false, Configured::File, true, true, Found::Nothing},
      {P, false, true, Configured::File, true, true, Found::Configured},
      {P, false, false, Configured::Missing, true, true, Found::Nothing},
      {P, false, false, Configured::Directory, true, true, Found::Nothing},
      {P, false, false, Configured::WithNul, true, true, Found::Nothing},
      {P, false, false, Configured::None, true, true, Found::Managed},
      {P, false, false, Configured::None, false, true, Found::InPath},
      {P, false, true, Configured::None, false, false, Found::Nothing},
      {S, true, true, Configured::File, true, true, Found::Configured},
      {S, true, true, Configured::Missing, true, true, Found::Nothing},
      {S, true, true, Configured::None, true, true, Found::Managed},
      {S, true, true, Configured::None, false, true, Found::Bundled},
      {S, true, false, Configured::None, false, true, Found::InPath},
      {S, false, true, Configured::None, false, true, Found::InPath},
      {S, false, true, Configured::Directory, true, true, Found::Nothing},
      {S, false, false, Configured::None, false, false, Found::Nothing},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Tags any failure with the case's index, since the table rows carry no names.
    SCOPED_TRACE(::testing::Message() << "case " << index++);
    ScopedEdition edition(c.edition);
    testing::ScopedHome home;
    FlatpakSandbox sandbox(c.flatpak, c.bundled);
    // Plain files without execute bits: they count all the same.
    const Path configured_file = home / "my wexmoor";
    testing::write_text(configured_file, "configured");
    std::filesystem::create_directories(home / "a dir");
    if (c.managed) testing::write_text(managed_runtime_path(), "managed");
    // bin1 holds only an unrelated file, so the PATH search must skip it and reach bin2.
    testing::write_text(home / "bin1/other", "");
    if (c.in_path) {
      testing::write_text(home / "real/wexmoor", "in path");
      std::filesystem::create_directories(home / "bin2");
      // The PATH candidate is a symlink to a regular file; the expected result is the link path in
      // bin2, not its target.
      std::filesystem::create_symlink(home / "real/wexmoor", home / "bin2/wexmoor");
    }
    ScopedEnv path("PATH", (home / "bin1").string() + ":" + (home / "bin2").string());

    Config config;
    switch (c.configured) {
      case Configured::None: break;
      case Configured::File: config.wexmoor = configured_file.string(); break;
      case Configured::Missing: config.wexmoor = (home / "gone").string(); break;
      case Configured::Directory: config.wexmoor = (home / "a dir").string(); break;
      // The part before the NUL names an existing file, yet the whole string must still be
      // refused.
      case Configured::WithNul: config.wexmoor = configured_file.string() + std::string(1, '\0') + "x"; break;
    }
    std::optional<Path> expected;
    switch (c.expected) {
      case Found::Nothing: break;
      case Found::Bundled: expected = sandbox.dir / "app/bin/wexmoor"; break;
      case Found::Configured: expected = configured_file; break;
      case Found::Managed: expected = managed_runtime_path(); break;
      case Found::InPath: expected = home / "bin2/wexmoor"; break;
    }
    EXPECT_EQ(locate_runtime(config), expected);
  }
}

TEST(LocateRuntime, PathSearchTakesEmptyEntriesAsTheWorkingDirectory) {
  testing::ScopedHome home;
  testing::TempDir cwd;
  testing::write_text(cwd / "wexmoor", "");
  testing::write_text(home / "odd\xFFname/wexmoor", "");  // PATH need not be UTF-8
  // Changing the working directory lets empty PATH entries resolve to cwd/wexmoor; it is set back
  // to / at the end.
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  struct Case {
    std::optional<std::string> path;
    std::optional<Path> expected;
  };
  const Case cases[] = {
      {"", Path("wexmoor")},
      {"/nowhere::/elsewhere", Path("wexmoor")},
      {"/nowhere:", Path("wexmoor")},
      {"/nowhere", std::nullopt},
      {std::nullopt, std::nullopt},
      {(home / "odd\xFFname").string() + ":", home / "odd\xFFname/wexmoor"},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(locate_runtime(Config{}), c.expected) << c.path.value_or("(unset)");
  }
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace quillet
