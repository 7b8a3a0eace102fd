// `status`, `verify` without a path and `repair`, run as a user would, against
// loopback stand-ins of Roblox's services and a fake Wexmoor.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/config.h"
#include "base/paths.h"
#include "desktop/desktop.h"
#include "launch/machine.h"
#include "provision/installed.h"
#include "support/lib/bundle_builder.h"
#include "support/lib/fake_wexmoor.h"
#include "support/lib/roblox_services.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::FakeAnswer;
using testing::FakeWexmoor;
using testing::run_program;
using testing::ScopedEdition;
using testing::ScopedHome;
using testing::write_text;

// A PATH holding a fake xdg-mime (answering `handler`) and the system's tools,
// but no Wexmoor.
struct Tools {
  testing::TempDir bin;
  // The whole PATH is replaced rather than extended, so the program under test sees only these
  // three directories and finds no Wexmoor in any other system directory.
  std::string path_entry() const { return "PATH=" + bin.path().string() + ":/usr/bin:/bin"; }
  void default_handler(const std::string& handler) const {
    // The script prints the given name on every call, whatever arguments it gets; an empty handler
    // makes it print an empty line, which status also reports as another program.
    write_text(bin / "xdg-mime", "#!/bin/sh\necho '" + handler + "'\n");
    // The script must be executable for the program to run it when it finds it on PATH.
    std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms(0755));
  }
};

// A stand-in client of `upload`, running from the edition's versions directory.
class RunningClient : public testing::IdleProcess {
 public:
  // The process's only command word is the displayed path of the executable, so its version
  // directory can be read from the command line; the Studio status test lists version-a and
  // version-b from such processes.
  explicit RunningClient(const Path& executable) : IdleProcess({display(executable)}) {}
};

// The warning lines the machine itself gives, whatever the test sets up.
std::string machine_warnings(bool nvidia_only) {
  // Expected output is built from the same notices the program computes, so the status
  // expectations hold whatever GPU and drivers the test machine has.
  std::string out;
  // Only the first argument follows the test's configuration; the other two are passed fixed, as
  // given here.
  for (const Notice& n : machine_notices(nvidia_only, false, std::nullopt))
    out += "warning:  " + n.title + ": " + n.text + "\n";
  return out;
}

// Saves the defaults with only the NVIDIA-only switch changed, so each test starts from a known
// configuration.
void write_config(bool nvidia_only) {
  Config config = default_config();
  config.nvidia_only = nvidia_only;
  // Aborting stops the whole test binary instead of letting a test compare output against a
  // configuration that was never written.
  if (!save_config(config)) std::abort();
}

// Each edition runs in a fresh home, so nothing from the Player pass leaks into the Studio pass.
// The extra word after `status` is accepted: exit code 0 and nothing on stderr.
TEST(StatusCommand, NothingInstalled) {
  for (Edition edition : {Edition::Player, Edition::Studio}) {
    ScopedHome home;
    ScopedEdition scoped(edition);
    Tools tools;
    // A handler that is not ours gives the "opened by another program" line.
    tools.default_handler("firefox.desktop");
    write_config(false);
    const bool studio = edition == Edition::Studio;
    auto r = run_program(studio ? testing::studio_program() : testing::player_program(), {"status", "extra"},
                         {tools.path_entry(), "USER=ann"});
    std::string expected =
        "wexmoor:  not found\n" + std::string(studio ? "studio:   " : "roblox:   ") + "not installed\n" +
        "links:    opened by another program\n";
    // These paths are spelled out from the home rather than taken from prefix_dir() or logs_dir(),
    // so the test also pins where Studio keeps its prefix and logs; the plugins path takes its
    // user name from USER=ann.
    if (studio)
      expected += "prefix:   " + (home / "data/quillet-studio/prefix").string() + "\n" +
                  "plugins:  " + (home / "data/quillet-studio/prefix/root/Users/ann/Documents/Roblox/Plugins").string() + "\n" +
                  "logs:     " + (home / "state/quillet-studio/logs").string() + "\n";
    EXPECT_EQ(r.out, expected + machine_warnings(false));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(StatusCommand, ABuildAWexmoorOurLinksAndRunningStudios) {
  for (Edition edition : {Edition::Player, Edition::Studio}) {
    ScopedHome home;
    ScopedEdition scoped(edition);
    const bool studio = edition == Edition::Studio;
    Tools tools;
    // Naming our own desktop id as the handler gives "opened by Quillet" or "opened by Quillet
    // Studio".
    tools.default_handler(link_handler_id() + ".desktop");
    write_config(false);
    // The client executable has to exist for the installed record to point at a real build.
    write_text(client_executable_path("version-b"), "client");
    ASSERT_OK(write_installed_build({"0.650.1", "version-b"}));
    // The fake sits at the managed path, which is the path the wexmoor line then reports.
    FakeWexmoor wexmoor(managed_runtime_path());
    RunningClient a(client_executable_path("version-b"));
    // This client runs from version-a, which is not installed; Studio still lists it as running.
    RunningClient b(version_dir("version-a") / "RobloxStudio.app/Contents/MacOS/RobloxStudio");
    // A second client from version-b tests that a version with two clients is listed once: the
    // expected line is "version-a, version-b", sorted and without repeats. Player gives no running
    // line at all.
    RunningClient twin(client_executable_path("version-b"));

    auto r = run_program(studio ? testing::studio_program() : testing::player_program(), {"status"},
                         {tools.path_entry(), "USER=ann"});
    std::string expected = "wexmoor:  " + managed_runtime_path().string() + "\n" +
                           (studio ? "studio:   " : "roblox:   ") + "0.650.1 (version-b)\n" +
                           (studio ? "links:    opened by Quillet Studio\n" : "links:    opened by Quillet\n");
    if (studio)
      expected += "running:  version-a, version-b\n"
                  "prefix:   " + prefix_dir().string() + "\n" +
                  "plugins:  " + (prefix_dir() / "root/Users/ann/Documents/Roblox/Plugins").string() + "\n" +
                  "logs:     " + logs_dir().string() + "\n";
    EXPECT_EQ(r.out, expected + machine_warnings(false));
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(StatusCommand, WarningsComeLast) {
  // With NVIDIA's driver present the NVIDIA warning would not appear, so the expected last line
  // could not be checked.
  if (find_nvidia_icd()) GTEST_SKIP() << "this machine has NVIDIA's Vulkan driver";
  ScopedHome home;
  Tools tools;
  tools.default_handler("");
  // No configuration file: the defaults, "NVIDIA only" on.
  auto r = run_program(testing::player_program(), {"status"}, {tools.path_entry()});
  // The NVIDIA notice is spelled out in full so that the ends_with check proves it is the very
  // last line, after all status lines.
  const std::string nvidia =
      "warning:  NVIDIA's Vulkan driver was not found: \"NVIDIA only\" is on, but there is no NVIDIA Vulkan "
      "driver; Vulkan picks a GPU by itself.\n";
  EXPECT_EQ(r.out, "wexmoor:  not found\nroblox:   not installed\nlinks:    opened by another program\n" +
                       machine_warnings(true));
  EXPECT_TRUE(r.out.ends_with(nvidia)) << r.out;

  // A configuration that cannot be read counts as the defaults.
  write_text(home / "config/quillet/config.json", "{ not json");
  auto broken = run_program(testing::player_program(), {"status"}, {tools.path_entry()});
  EXPECT_EQ(broken.out, r.out);
  EXPECT_EQ(broken.exit_code, 0);
}

// "roblox:   <version> as Roblox signed it (<seconds> s)" with one decimal.
bool signed_line(const std::string& line, const std::string& version) {
  // One decimal is required: "(1.2 s)" matches, while "(12 s)" and "(1.25 s)" do not.
  return std::regex_match(line, std::regex("roblox:   " + version + " as Roblox signed it \\([0-9]+\\.[0-9] s\\)"));
}

// Splits on '\n' without an empty last element for a closing newline: "a\nb\n" and "a\nb" both
// give {"a", "b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each pass takes the text up to the next newline, then moves start past that newline.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // A last piece with no newline after it is kept as a line of its own.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(VerifyReport, NothingThere) {
  ScopedHome home;
  Tools tools;
  auto r = run_program(testing::player_program(), {"verify"}, {tools.path_entry()});
  // With nothing installed and no prefix, the report still succeeds: exit code 0 and nothing on
  // stderr.
  EXPECT_EQ(r.out, "roblox:   not installed\nprefix:   not created yet\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);

  // A prefix but no Wexmoor to check it with does not fail the report either.
  std::filesystem::create_directories(prefix_dir() / "root");
  r = run_program(testing::player_program(), {"verify"}, {tools.path_entry()});
  EXPECT_EQ(r.out, "roblox:   not installed\nprefix:   no Wexmoor to check it with\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(VerifyReport, TheInstalledAppAndThePrefix) {
  ScopedHome home;
  Tools tools;
  // The app is signed with the test signature, which only the test-signed program accepts.
  testing::make_test_app(app_bundle_path("version-b"));
  ASSERT_OK(write_installed_build({"0.650", "version-b"}));
  std::filesystem::create_directories(prefix_dir() / "root");
  FakeWexmoor wexmoor(managed_runtime_path());

  auto clean = run_program(testing::testsigned_player_program(), {"verify"}, {tools.path_entry()});
  auto lines = lines_of(clean.out);
  ASSERT_EQ(lines.size(), 2u) << clean.out;
  EXPECT_TRUE(signed_line(lines[0], "0.650")) << lines[0];
  EXPECT_EQ(lines[1], "prefix:   system files match the pinned base");
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  // A clean report asks Wexmoor for info first, then verify, and never for a repair.
  EXPECT_EQ(wexmoor.prefix_words(), (std::vector<std::string>{"info", "verify"}));

  // Missing files are not repaired by a report: it only looks.
  wexmoor.answer("verify", {"4210 entries checked: 0 changed, 0 added, 2 missing\n", "", 1, 0});
  auto changed = run_program(testing::testsigned_player_program(), {"verify"}, {tools.path_entry()});
  lines = lines_of(changed.out);
  ASSERT_EQ(lines.size(), 2u) << changed.out;
  EXPECT_TRUE(signed_line(lines[0], "0.650")) << lines[0];
  EXPECT_EQ(lines[1], "prefix:   the Wexmoor prefix's system files were changed "
                      "(4210 entries checked: 0 changed, 0 added, 2 missing)");
  EXPECT_EQ(changed.exit_code, 1);
  // Only info and verify were added again: the report never asks for a repair.
  EXPECT_EQ(wexmoor.prefix_words(), (std::vector<std::string>{"info", "verify", "info", "verify"}));
  // Every call to the fake, from both runs, had stdin set to null and WEXMOOR_PREFIX_SETUP set to
  // download.
  for (const auto& call : wexmoor.calls()) {
    EXPECT_EQ(call.stdin_kind, "null");
    EXPECT_EQ(call.env.at("WEXMOOR_PREFIX_SETUP"), "download");
  }

  // A prefix behind its base is not updated either.
  wexmoor.answer("info", {"pinned: 14.5 behind 14.6\n", "", 0, 0});
  auto behind = run_program(testing::testsigned_player_program(), {"verify"}, {tools.path_entry()});
  EXPECT_TRUE(behind.out.ends_with("\nprefix:   the Wexmoor prefix needs an update; close Roblox and try again\n"))
      << behind.out;
  EXPECT_EQ(behind.exit_code, 1);

  // The shipped program does not trust the test signature.
  const std::string resource = (app_bundle_path("version-b") / "Contents" / testing::TEST_APP_RESOURCE).string();
  // Overwriting one resource of the installed bundle breaks its signature; the first line then
  // names that resource.
  write_text(resource, "changed");
  auto modified = run_program(testing::testsigned_player_program(), {"verify"}, {tools.path_entry()});
  EXPECT_EQ(lines_of(modified.out).at(0), std::string("roblox:   modified: ") + testing::TEST_APP_RESOURCE + " was changed");
  EXPECT_EQ(modified.exit_code, 1);
}

// Roblox's services serving a signed player app as the current build.
struct SignedRoblox {
  // Holds the app that the services hand out; it is separate from the edition's own versions
  // directory.
  testing::TempDir app_dir;
  testing::RobloxServices services;
  explicit SignedRoblox(const ScopedHome& home) : services(home.home()) {
    testing::make_test_app(app_dir / "Roblox.app");
    // Serves the signed test app as Player build 0.650, upload version-b. This is the same build
    // the repair tests install.
    services.serve(Edition::Player, "0.650", "version-b", app_dir / "Roblox.app");
  }
};

TEST(RepairCommand, PlayerStopsReinstallsRepairsThePrefixAndReports) {
  ScopedHome home;
  Tools tools;
  SignedRoblox roblox(home);
  // The same build, installed but modified, and a client running from it.
  testing::make_test_app(app_bundle_path("version-b"));
  // A file the signed bundle does not contain; the repair must remove it.
  write_text(app_bundle_path("version-b") / "Contents/Resources/added", "not Roblox's");
  ASSERT_OK(write_installed_build({"0.650", "version-b"}));
  std::filesystem::create_directories(prefix_dir() / "root");
  FakeWexmoor wexmoor(managed_runtime_path());
  RunningClient client(client_executable_path("version-b"));

  auto r = run_program(testing::testsigned_player_program(), {"repair"}, {tools.path_entry()});
  // The running client is stopped with SIGTERM before its build is replaced.
  EXPECT_EQ(client.wait().signal(), SIGTERM);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(signed_line(lines[0], "0.650")) << lines[0];
  EXPECT_EQ(lines[1], "prefix:   system files match the pinned base");
  EXPECT_TRUE(r.err.starts_with("Checking for Roblox updates")) << r.err;
  EXPECT_TRUE(r.err.ends_with("   \n")) << r.err;  // the progress line, ended
  // The build is downloaded again even though 0.650 / version-b is already recorded as installed.
  EXPECT_EQ(roblox.services.downloads(), 1u);
  EXPECT_FALSE(std::filesystem::exists(app_bundle_path("version-b") / "Contents/Resources/added"));
  // The prefix is repaired before it is checked, so the report that follows sees the repaired
  // state.
  EXPECT_EQ(wexmoor.prefix_words(), (std::vector<std::string>{"repair", "info", "verify"}));
}

TEST(RepairCommand, PlayerWithoutAPrefixOrAWexmoor) {
  ScopedHome home;
  Tools tools;
  SignedRoblox roblox(home);
  FakeWexmoor wexmoor(managed_runtime_path());

  auto r = run_program(testing::testsigned_player_program(), {"repair"}, {tools.path_entry()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nprefix:   not created yet\n")) << r.out;
  // With no prefix, Wexmoor is never called, even though it is present.
  EXPECT_TRUE(wexmoor.calls().empty());

  // With the prefix present but the fake's binary deleted, the repair still exits with 0 and only
  // reports that it cannot check.
  std::filesystem::remove(wexmoor.path());
  std::filesystem::create_directories(prefix_dir() / "root");
  r = run_program(testing::testsigned_player_program(), {"repair"}, {tools.path_entry()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nprefix:   no Wexmoor to check it with\n")) << r.out;
}

TEST(RepairCommand, PlayerFailures) {
  ScopedHome home;
  Tools tools;
  {
    // No network and nothing installed: the lookup's message.
    testing::ScopedEndpoints offline(home.home(), {{"clientsettings", testing::refused_url()},
                                                   {"clientsettings_direct", testing::refused_url()}});
    // The plain program is enough here, since the run fails at the version lookup before any
    // signature would be checked.
    auto r = run_program(testing::player_program(), {"repair"}, {tools.path_entry()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.find("\nquillet: could not ask Roblox for the current version (") != std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
  }
  SignedRoblox roblox(home);
  std::filesystem::create_directories(prefix_dir() / "root");
  FakeWexmoor wexmoor(managed_runtime_path());
  // The fake's prefix repair fails with "disk full" on its error stream; that text ends the
  // program's message.
  wexmoor.answer("repair", {"", "disk full\n", 1, 0});
  auto r = run_program(testing::testsigned_player_program(), {"repair"}, {tools.path_entry()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("   \nquillet: could not repair the prefix: disk full\n")) << r.err;
  // The reinstall stays in place even though the prefix step failed afterwards.
  EXPECT_EQ(read_installed_build(), (Build{"0.650", "version-b"}));
}

TEST(RepairCommand, Studio) {
  ScopedHome home;
  ScopedEdition studio(Edition::Studio);
  Tools tools;
  testing::RobloxServices roblox(home.home());
  roblox.serve(Edition::Studio, "0.651", "version-s");
  FakeWexmoor wexmoor(managed_runtime_path());

  // No prefix yet: reinstalled, no prefix step.
  auto r = run_program(testing::studio_program(), {"repair"}, {tools.path_entry()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Studio reports only on stderr, and its last line is the reinstalled version.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("   \nRoblox Studio 0.651 is installed again\n")) << r.err;
  EXPECT_TRUE(wexmoor.calls().empty());

  std::filesystem::create_directories(prefix_dir() / "root");
  r = run_program(testing::studio_program(), {"repair"}, {tools.path_entry()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with("Putting the prefix's system files back\n\nRoblox Studio 0.651 is installed again\n"))
      << r.err;
  // Studio only repairs the prefix; it asks for no info and no verify.
  EXPECT_EQ(wexmoor.prefix_words(), std::vector<std::string>{"repair"});
  // Each of the two repairs downloaded the build again.
  EXPECT_EQ(roblox.downloads(), 2u);

  // The fake fails with only a blank line on its first stream and nothing on its second; the
  // message then has nothing after the colon.
  wexmoor.answer("repair", {" \n", "", 1, 0});
  r = run_program(testing::studio_program(), {"repair"}, {tools.path_entry()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("Putting the prefix's system files back\n\nquillet-studio: could not repair the prefix: \n"))
      << r.err;
}

TEST(WexmoorCommand, ADirectoryLeavesTheManagedCopyAsItWas) {
  ScopedHome home;
  write_text(managed_runtime_path(), "the managed copy");
  // A directory given as the source is refused with exit code 1, and the managed copy keeps its
  // old contents.
  auto r = run_program(testing::player_program(), {"wexmoor", home.home().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "quillet: the source path is neither a regular file nor a symlink to a regular file\n");
  EXPECT_EQ(testing::read_text(managed_runtime_path()), "the managed copy");
}

// A source that cannot be examined at all is told with the system's words
// and its path, not the sentence about regular files; a FIFO is refused
// without waiting.
TEST(WexmoorCommand, ASourceThatCannotBeOpenedGivesTheSystemsText) {
  ScopedHome home;
  auto missing = run_program(testing::player_program(), {"wexmoor", (home / "nonexistent").string()});
  EXPECT_EQ(missing.exit_code, 1);
  // The message carries the path and the system's text for ENOENT.
  EXPECT_EQ(missing.err, "quillet: could not open " + (home / "nonexistent").string() + ": No such file or directory\n");
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  // The run returns, with the message about regular files, even though no writer ever opens the
  // FIFO.
  auto fifo = run_program(testing::player_program(), {"wexmoor", (home / "fifo").string()});
  EXPECT_EQ(fifo.exit_code, 1);
  EXPECT_EQ(fifo.err, "quillet: the source path is neither a regular file nor a symlink to a regular file\n");
}

}  // namespace
}  // namespace quillet
