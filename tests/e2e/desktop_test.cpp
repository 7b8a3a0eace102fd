// install-desktop and uninstall-desktop run as a user would, against the
// system's own xdg-mime, desktop-file-validate and cache tools.
#include <unistd.h>

#include <fmt/format.h>

#include "desktop/desktop.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::run_program;

// Returns xdg-mime's standard output, which ends with a newline. If xdg-mime could not be run, it
// returns the error message instead, so that message shows up in the failed comparison.
std::string xdg_mime_default(std::string_view scheme) {
  auto r = run_captured(command("xdg-mime", {"query", "default", std::string(scheme)}));
  return r ? r->out : r.error().message;
}

// Collects every regular file in the tree. An error opening or stepping through it ends the walk
// quietly, and a missing directory gives an empty list.
std::vector<Path> files_below(const Path& dir) {
  std::vector<Path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

TEST(DesktopCommands, InstallAsDefaultHandlerThenUninstallTwice) {
  for (Edition edition : {Edition::Player, Edition::Studio}) {
    testing::ScopedEdition scoped(edition);
    testing::ScopedHome home;
    testing::TempDir system;
    // XDG_DATA_DIRS names an empty temporary directory, so the system's own entries play no part
    // in the lookups.
    testing::ScopedEnv data_dirs("XDG_DATA_DIRS", system.path().string());
    const std::string program = edition == Edition::Studio ? testing::studio_program() : testing::player_program();
    const std::string handler = link_handler_id() + ".desktop";

    // "--default" counts wherever it stands.
    auto installed = run_program(program, {"install-desktop", "extra", "--default"});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    // Every link scheme must now open with this edition's handler entry.
    for (std::string_view scheme : link_schemes()) EXPECT_EQ(xdg_mime_default(scheme), handler + "\n");
    EXPECT_TRUE(is_default_link_handler());

    auto entries = desktop_entry_files(edition, "");
    for (const DesktopFile& file : entries) {
      const Path path = applications_dir() / file.name;
      auto valid = run_captured(command("desktop-file-validate", {path.native()}));
      ASSERT_OK(valid);
      EXPECT_TRUE(valid->status.success() && valid->out.empty()) << file.name << ": " << valid->out;
    }
    // The first entry is built from the program's canonical path, so an installed copy reached
    // through a symlink still names the real file.
    EXPECT_EQ(testing::read_text(applications_dir() / entries[0].name),
              desktop_entry_files(edition, std::filesystem::canonical(program).string())[0].contents);
    // The expected count is eight icons plus the icon cache written by the theme's cache tool.
    EXPECT_EQ(files_below(hicolor_icons_dir()).size(), 8u + 1u);  // the icons and the theme's cache

    // The second round runs with nothing left to remove and must still exit with 0.
    for (int round = 0; round < 2; ++round) {
      auto removed = run_program(program, {"uninstall-desktop"});
      EXPECT_EQ(removed.exit_code, 0);
      for (const DesktopFile& file : entries) EXPECT_FALSE(std::filesystem::exists(applications_dir() / file.name));
      // The cache may stay behind, but no icon may.
      for (const Path& left : files_below(hicolor_icons_dir())) EXPECT_NE(left.extension(), ".png") << left;
    }
  }
}

// The Exec path contains a blank and a "$". The expected text wraps the path in double quotes and
// writes the dollar as "\$", and desktop-file-validate must accept it silently.
TEST(DesktopCommands, AnExecPathWithABlankAndADollarSignIsQuotedAndValidates) {
  testing::ScopedHome home;
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (home / "none").string());
  const Path copy = home / "my apps" / "price$5" / "quillet";
  std::filesystem::create_directories(copy.parent_path());
  std::error_code linked;
  std::filesystem::create_hard_link(testing::player_program(), copy, linked);
  // A hard link cannot cross filesystems, so a plain copy is made instead when linking fails.
  if (linked) std::filesystem::copy_file(testing::player_program(), copy);

  auto installed = run_program(copy.string(), {"install-desktop"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const std::string quoted = fmt::format("\"{}\"", (home / "my apps" / "price\\$5" / "quillet").string());
  for (const DesktopFile& file : desktop_entry_files(Edition::Player, quoted)) {
    const Path path = applications_dir() / file.name;
    EXPECT_EQ(testing::read_text(path), file.contents);
    auto valid = run_captured(command("desktop-file-validate", {path.native()}));
    ASSERT_OK(valid);
    EXPECT_TRUE(valid->status.success() && valid->out.empty()) << file.name << ": " << valid->out;
  }
}

TEST(DesktopCommands, AFailedInstallIsPrintedWithTheProgramsName) {
  testing::ScopedHome home;
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (home / "none").string());
  // A file stands where the applications directory should be, so creating that directory fails
  // with ENOTDIR.
  testing::write_text(home / "data/applications", "a file where the directory goes");
  auto r = run_program(testing::studio_program(), {"install-desktop"});
  EXPECT_EQ(r.exit_code, 1);
  // Only the output from the program's name onward is compared, so any earlier lines are ignored.
  EXPECT_EQ(r.err.substr(r.err.find("quillet-studio: ")), "quillet-studio: " + errno_text(ENOTDIR) + "\n");
}

}  // namespace
}  // namespace quillet
