/*
 * Tests running Wexmoor's prefix subcommands, the prefix repair, and the whole client repair
 * against a fake Wexmoor and local services. The subcommand tests check the arguments, the
 * environment, standard input, output joining, byte decoding, and the errors raised when the
 * program cannot start. The repair tests check that the same build is downloaded again, that
 * prefix repair runs only when both a prefix root and a Wexmoor exist, and that a prefix failure
 * keeps the new build. They also check that a failed lookup leaves the old build removed, that a
 * directory which cannot be removed leaves nothing installed, and that the job's message order
 * holds.
 */
#include "provision/prefix_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <thread>

#include "base/config.h"
#include "base/paths.h"
#include "provision/installed.h"
#include "support/lib/fake_wexmoor.h"
#include "support/lib/roblox_services.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::FakeAnswer;
using testing::FakeWexmoor;
using testing::ScopedEnv;

TEST(PrefixCommand, RunsWithTheWordThePrefixAndTheSetupVariable) {
  testing::ScopedHome home;
  FakeWexmoor fake;
  ScopedEnv mark("QUILLET_TEST_MARK", "kept");
  // A setup value already in the environment is replaced: the fake sees "download", not "ask".
  ScopedEnv setup("WEXMOOR_PREFIX_SETUP", "ask");
  // Exit status 1 still yields output; only success is false.
  fake.answer("info", {"first line\n", "second line\n", 1, 0});

  auto ran = run_prefix_command(fake.path(), "info");
  ASSERT_OK(ran);
  EXPECT_FALSE(ran->success);
  // Standard output comes first, then standard error, with nothing inserted between them.
  EXPECT_EQ(ran->text, "first line\nsecond line\n");

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"prefix", "info", prefix_dir().string()}));
  EXPECT_EQ(calls[0].env["WEXMOOR_PREFIX_SETUP"], "download");
  EXPECT_EQ(calls[0].env["QUILLET_TEST_MARK"], "kept");
  EXPECT_EQ(calls[0].stdin_kind, "null");
}

// Output without a final newline runs straight into the error text, the byte 0xff becomes U+FFFD
// (EF BF BD), and an end by signal counts as failure while its output is kept.
TEST(PrefixCommand, OutcomesOfARun) {
  testing::ScopedHome home;
  struct Case {
    FakeAnswer answer;
    bool success;
    std::string text;
  } cases[] = {
      {{"done\n", "", 0, 0}, true, "done\n"},
      {{"out without newline", "err", 0, 0}, true, "out without newlineerr"},
      {{"", "", 3, 0}, false, ""},
      {{"bad \xff byte\n", "", 0, 0}, true, "bad \xef\xbf\xbd byte\n"},
      {{"half\n", "", 0, SIGKILL}, false, "half\n"},  // ended by a signal
  };
  for (const Case& c : cases) {
    FakeWexmoor fake;
    fake.answer("verify", c.answer);
    auto ran = run_prefix_command(fake.path(), "verify");
    ASSERT_OK(ran);
    EXPECT_EQ(ran->success, c.success) << c.answer.out;
    EXPECT_EQ(ran->text, c.text);
  }
}

TEST(PrefixCommand, AWexmoorThatCannotStart) {
  testing::ScopedHome home;
  testing::TempDir dir;
  // The file exists but cannot be executed, which gives the system's "Permission denied".
  testing::write_text(dir / "wexmoor", "#!/bin/sh\nexit 0\n");  // no execute permission
  auto denied = run_prefix_command(dir / "wexmoor", "info");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "could not run Wexmoor: Permission denied");

  auto missing = run_prefix_command(dir / "missing", "info");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not run Wexmoor: No such file or directory");

  // repair_prefix passes the start failure's message through unchanged.
  auto repair = repair_prefix(dir / "wexmoor");
  ASSERT_FALSE(repair);
  EXPECT_EQ(repair.error().message, "could not run Wexmoor: Permission denied");
}

TEST(PrefixCommand, ABareNameIsTheFileInTheWorkingDirectory) {
  testing::ScopedHome home;
  FakeWexmoor fake;
  testing::TempDir elsewhere;
  testing::write_text(elsewhere / "wexmoor", "#!/bin/sh\necho wrong one\n");
  std::filesystem::permissions(elsewhere / "wexmoor", std::filesystem::perms(0755));
  // PATH leads to a different executable with the same name, which would print "wrong one" if the
  // bare name were searched for.
  ScopedEnv path("PATH", elsewhere.path().string());
  const Path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(fake.dir());
  auto ran = run_prefix_command("wexmoor", "verify");
  // The working directory is restored before any assertion, so a failed assertion cannot leave the
  // process in the fake's directory.
  std::filesystem::current_path(old_cwd);
  ASSERT_OK(ran);
  EXPECT_EQ(ran->text, testing::kFakeVerifyClean);
}

// Exit status 0 succeeds whatever the error text says; on failure the joined output is trimmed
// only at its ends, and output that is only white space, or a run killed by a signal with no
// output, gives an empty message.
TEST(PrefixRepair, SucceedsOnStatusZeroAndElseGivesTheTrimmedOutput) {
  testing::ScopedHome home;
  struct Case {
    FakeAnswer answer;
    std::optional<std::string> error;
  } cases[] = {
      {{"restored 3 files\n", "warning: slow disk\n", 0, 0}, std::nullopt},
      {{" \n\n", "  \n", 1, 0}, ""},
      {{"  could not fetch the base\n", "network down \n", 1, 0}, "could not fetch the base\nnetwork down"},
      {{"", "", 0, SIGTERM}, ""},
  };
  for (const Case& c : cases) {
    FakeWexmoor fake;
    fake.answer("repair", c.answer);
    auto repaired = repair_prefix(fake.path());
    if (c.error) {
      ASSERT_FALSE(repaired) << c.answer.out;
      EXPECT_EQ(repaired.error().message, *c.error);
    } else {
      EXPECT_OK(repaired);
    }
    // Each case sends exactly one subcommand, with no info or verify around it.
    EXPECT_EQ(fake.prefix_words(), std::vector<std::string>{"repair"});
  }
}

// A repair's progress texts, without the download's many percentages.
struct Texts {
  std::vector<std::string> seen;
  ProgressFn fn() {
    return [this](std::string_view text, std::optional<double>) {
      // Only the first nine characters are kept, and repeats in a row collapse, so "Downloading
      // 10%" and "Downloading 20%" both become one "Downloadi".
      std::string head(text.substr(0, 9));
      if (seen.empty() || seen.back() != head) seen.push_back(head);
    };
  }
};

void make_unpacked(const std::string& upload) {
  // The text starts with "old ", so a later read of "version-b" proves the served build replaced
  // this one.
  testing::write_text(client_executable_path(upload), "old " + upload);
}

TEST(Repair, DownloadsTheSameBuildAgainAndRepairsAnExistingPrefix) {
  testing::ScopedHome home;
  testing::RobloxServices roblox(home.home());
  roblox.serve(Edition::Player, "0.650", "version-b");
  make_unpacked("version-b");
  // A file that the served build lacks; its absence afterwards shows the directory was removed
  // rather than unpacked over.
  testing::write_text(version_dir("version-b") / "Roblox.app/Contents/extra", "a modified install");
  ASSERT_OK(write_installed_build({"0.650", "version-b"}));
  // The fake placed at the managed runtime path is where the locate step finds it.
  FakeWexmoor fake(managed_runtime_path());
  // A prefix root must exist, or the prefix repair is skipped.
  std::filesystem::create_directories(prefix_dir() / "root");

  Texts texts;
  auto build = repair_client(texts.fn());
  ASSERT_OK(build);
  EXPECT_EQ(*build, (Build{"0.650", "version-b"}));
  // The record already names version-b, yet that build is downloaded once more.
  EXPECT_EQ(roblox.downloads(), 1u);
  EXPECT_EQ(testing::read_text(client_executable_path("version-b")), "version-b");
  EXPECT_FALSE(std::filesystem::exists(version_dir("version-b") / "Roblox.app/Contents/extra"));
  EXPECT_EQ(fake.prefix_words(), std::vector<std::string>{"repair"});
  // The lookup, the download, the unpack and then the prefix step, in this order.
  EXPECT_EQ(texts.seen, (std::vector<std::string>{"Checking ", "Downloadi", "Unpacking", "Putting t"}));
}

TEST(Repair, SkipsThePrefixWithoutAPrefixOrAWexmoor) {
  testing::ScopedHome home;
  testing::RobloxServices roblox(home.home());
  roblox.serve(Edition::Player, "0.651", "version-c");
  FakeWexmoor fake(managed_runtime_path());

  Texts texts;
  // No prefix root yet, so Wexmoor is never run and the last progress text comes from unpacking.
  ASSERT_OK(repair_client(texts.fn()));  // no prefix yet
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_EQ(texts.seen.back(), "Unpacking");

  std::filesystem::remove(fake.path());  // a prefix but no Wexmoor anywhere
  std::filesystem::create_directories(prefix_dir() / "root");
  // With the fake removed and PATH holding only the home directory, no Wexmoor is found, so the
  // repair still succeeds without a prefix step.
  ScopedEnv path("PATH", home.home().string());
  ASSERT_OK(repair_client(nullptr));
  EXPECT_TRUE(fake.calls().empty());
}

TEST(Repair, PrefixFailuresKeepTheNewBuild) {
  testing::ScopedHome home;
  testing::RobloxServices roblox(home.home());
  roblox.serve(Edition::Player, "0.651", "version-c");
  std::filesystem::create_directories(prefix_dir() / "root");
  FakeWexmoor fake(managed_runtime_path());
  fake.answer("repair", {"", "  disk full\n", 1, 0});

  auto failed = repair_client(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not repair the prefix: disk full");
  // The prefix failure comes after the install, so the record already names the new build.
  EXPECT_EQ(read_installed_build(), (Build{"0.651", "version-c"}));

  fake.answer("repair", {" \n", "", 1, 0});
  failed = repair_client(nullptr);
  ASSERT_FALSE(failed);
  // Output that is only white space trims to nothing, leaving the message ending in ": ".
  EXPECT_EQ(failed.error().message, "could not repair the prefix: ");

  // A configured Wexmoor that cannot be started.
  testing::write_text(home / "not-executable", "#!/bin/sh\n");
  Config config = default_config();
  config.wexmoor = (home / "not-executable").string();
  // A configured Wexmoor is used even though it cannot start, and its start error is wrapped
  // twice.
  ASSERT_OK(save_config(config));
  failed = repair_client(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not repair the prefix: could not run Wexmoor: Permission denied");
}

TEST(Repair, WithoutNetworkTheOldBuildIsGoneAndTheLookupFails) {
  testing::ScopedHome home;
  // Both hosts refuse connections, so the lookup after the removal must fail.
  testing::ScopedEndpoints offline(home.home(), {{"clientsettings", testing::refused_url()},
                                                 {"clientsettings_direct", testing::refused_url()}});
  make_unpacked("version-a");
  ASSERT_OK(write_installed_build({"0.600", "version-a"}));
  auto failed = repair_client(nullptr);
  ASSERT_FALSE(failed);
  // The old directory is removed before the lookup, so a failed lookup cannot bring it back.
  EXPECT_FALSE(exists_no_follow(version_dir("version-a")));
  EXPECT_TRUE(std::filesystem::exists(installed_json_path()));  // left as it was
  // The lookup's message, as for any install with nothing installed and no network.
  EXPECT_TRUE(failed.error().message.starts_with("could not ask Roblox for the current version ("))
      << failed.error().message;
}

// Keeps the entries of a directory from being removed for one scope: mode
// 0555 and, for root (whom the mode does not stop), the immutable flag. It
// follows the directory through a rename.
class UnremovableEntries {
 public:
  // The changes act through the descriptor, not the path, and that is why they still apply after
  // reinstall renames the directory.
  explicit UnremovableEntries(const Path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    ::fchmod(fd_.get(), 0555);
    // The immutable flag is tried only for root, because mode 0555 alone is enough to refuse
    // another user.
    immutable_ = ::geteuid() == 0 && set_immutable(true);
  }
  ~UnremovableEntries() {
    // The flag is cleared before the mode is restored, because a directory marked immutable
    // refuses a mode change too.
    if (immutable_) set_immutable(false);
    ::fchmod(fd_.get(), 0755);
  }
  UnremovableEntries(const UnremovableEntries&) = delete;
  // False only for root when the immutable flag could not be set; the test then skips.
  bool holds() const { return ::geteuid() != 0 || immutable_; }

 private:
  bool set_immutable(bool on) const {
#ifdef __linux__
    int flags = 0;
    if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    // Only the immutable bit changes; the other flags read from the directory are written back as
    // they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
#else
    (void)on;
    // Without that flag outside Linux, root has nothing that stops the removal.
    return false;
#endif
  }

  UniqueFd fd_;
  bool immutable_ = false;
};

// A removal cut short fails with the system's text and leaves nothing that
// counts as installed, even when the client's executable is what stays.
TEST(Repair, ABuildDirectoryThatCannotBeRemoved) {
  testing::ScopedHome home;
  make_unpacked("version-a");
  ASSERT_OK(write_installed_build({"0.600", "version-a"}));
  // A success value to start with, so ASSERT_FALSE proves that reinstall's failure replaced it.
  Result<Build> failed = Build{};
  {
    // The executable's own directory is guarded, so the removal of the renamed directory fails
    // partway through.
    UnremovableEntries stays(client_executable_path("version-a").parent_path());
    if (!stays.holds()) GTEST_SKIP() << "no way to keep root from removing an entry here";
    failed = reinstall(nullptr);
  }
  ASSERT_FALSE(failed);
  // The mode refuses with EACCES, the immutable flag with EPERM.
  EXPECT_EQ(failed.error().message, ::geteuid() == 0 ? "Operation not permitted" : "Permission denied");
  // The directory was already renamed away, so the record no longer reads as an installed build,
  // even though the removal failed.
  EXPECT_EQ(read_installed_build(), std::nullopt);
}

TEST(Repair, TheJobSendsProgressThenOneResultThenCloses) {
  testing::ScopedHome home;
  testing::RobloxServices roblox(home.home());
  roblox.serve(Edition::Player, "0.651", "version-c");
  std::filesystem::create_directories(prefix_dir() / "root");
  FakeWexmoor fake(managed_runtime_path());
  auto [sender, receiver] = make_channel<WorkerMessage<Build>>();
  // The job runs on its own thread; drain reads until the job drops its sender and the channel
  // closes.
  std::thread(repair_job, std::move(sender)).detach();

  std::vector<std::string> texts;
  std::optional<Result<Build>> result;
  for (const auto& message : testing::drain(receiver)) {
    // Once a result is seen, any further message fails here, which checks that the finished
    // message comes last.
    ASSERT_FALSE(result) << "nothing may follow the finished message";
    if (auto* p = message.as_progress()) texts.push_back(p->text);
    else result = message.as_finished()->result;
  }
  ASSERT_TRUE(result);
  ASSERT_OK(*result);
  EXPECT_EQ((*result)->upload, "version-c");
  ASSERT_FALSE(texts.empty());
  // The last progress text belongs to the prefix step, which runs after the install.
  EXPECT_EQ(texts.back(), "Putting the prefix's system files back");
}

}  // namespace
}  // namespace quillet
