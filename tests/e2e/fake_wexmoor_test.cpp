// The Wexmoor stand-in itself: answers chosen by the test, runs recorded.
#include <signal.h>
#include <unistd.h>

#include "support/lib/fake_wexmoor.h"

namespace quillet {
namespace {

using testing::FakeWexmoor;

TEST(FakeWexmoor, AnswersByRunNumberAndRecordsEachRun) {
  FakeWexmoor fake;
  testing::TempDir prefix;
  // The answer is out, err, exit status and signal. The last argument ties it to the first verify
  // run, and the second verify gets the fake's default clean output.
  fake.answer("verify", {"one\n", "two\n", 1, 0}, 1);
  const std::string p = prefix.path().string();

  // MARK is set for this run only. The fake records each run's environment, which the checks below
  // read.
  auto first = testing::run_program(fake.path().string(), {"prefix", "verify", p}, {"MARK=1"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.out, "one\n");
  EXPECT_EQ(first.err, "two\n");
  auto second = testing::run_program(fake.path().string(), {"prefix", "verify", p});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, testing::kFakeVerifyClean);

  // create makes a "root" directory inside the given prefix.
  auto create = testing::run_program(fake.path().string(), {"prefix", "create", p});
  EXPECT_EQ(create.exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(prefix.path() / "root"));
  auto run = testing::run_program(fake.path().string(), {"run", "-x"});
  EXPECT_EQ(run.exit_code, 0);

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"prefix", "verify", p}));
  EXPECT_EQ(calls[0].env["MARK"], "1");
  EXPECT_EQ(calls[1].env.count("MARK"), 0u);
  // run_program gives the program no standard input, which the fake records as "null".
  EXPECT_EQ(calls[0].stdin_kind, "null");
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"run", "-x"}));
  // "run" is recorded among the calls but is not a prefix word, which is why there are four calls
  // and three prefix words.
  EXPECT_EQ(fake.prefix_words(), (std::vector<std::string>{"verify", "verify", "create"}));
}

TEST(FakeWexmoor, RecordsWhatItsStandardInputIs) {
  FakeWexmoor fake;
  SpawnRequest request = command(fake.path().string(), {"prefix", "info", "/nowhere"});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pipe's read end becomes standard input. Both ends are closed only after the run, so the
  // fake sees a live pipe.
  request.in = Stdio::file(fds[0]);
  auto captured = run_captured(request);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_OK(captured);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdin_kind, "pipe");
}

TEST(FakeWexmoor, CanEndBySignal) {
  FakeWexmoor fake;
  // The fake writes "partly\n" and then ends by SIGTERM, so the output comes through even though
  // the process was killed.
  fake.answer("repair", {"partly\n", "", 0, SIGTERM});
  auto captured = run_captured(command(fake.path().string(), {"prefix", "repair", "/nowhere"}));
  ASSERT_OK(captured);
  EXPECT_EQ(captured->status.signal(), SIGTERM);
  EXPECT_EQ(captured->out, "partly\n");
}

}  // namespace
}  // namespace quillet
