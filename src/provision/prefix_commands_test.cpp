#include "provision/prefix_commands.h"

#include <signal.h>

#include "base/paths.h"
#include "support/lib/fake_wexmoor.h"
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
  ScopedEnv setup("WEXMOOR_PREFIX_SETUP", "ask");
  fake.answer("info", {"first line\n", "second line\n", 1, 0});

  auto ran = run_prefix_command(fake.path(), "info");
  ASSERT_OK(ran);
  EXPECT_FALSE(ran->success);
  EXPECT_EQ(ran->text, "first line\nsecond line\n");

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"prefix", "info", prefix_dir().string()}));
  EXPECT_EQ(calls[0].env["WEXMOOR_PREFIX_SETUP"], "download");
  EXPECT_EQ(calls[0].env["QUILLET_TEST_MARK"], "kept");
  EXPECT_EQ(calls[0].stdin_kind, "null");
}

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
  testing::write_text(dir / "wexmoor", "#!/bin/sh\nexit 0\n");  // no execute permission
  auto denied = run_prefix_command(dir / "wexmoor", "info");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "could not run Wexmoor: Permission denied");

  auto missing = run_prefix_command(dir / "missing", "info");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not run Wexmoor: No such file or directory");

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
  ScopedEnv path("PATH", elsewhere.path().string());
  const Path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(fake.dir());
  auto ran = run_prefix_command("wexmoor", "verify");
  std::filesystem::current_path(old_cwd);
  ASSERT_OK(ran);
  EXPECT_EQ(ran->text, testing::kFakeVerifyClean);
}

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
    EXPECT_EQ(fake.prefix_words(), std::vector<std::string>{"repair"});
  }
}

}  // namespace
}  // namespace quillet
