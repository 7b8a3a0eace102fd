/*
 * Runs real system programs to check that both streams and the exit status are captured with input
 * from the null device, that a signal is described, that a missing program fails to start, that
 * the environment is exactly what was given, and that a non-blocking wait sees the running child
 * before a blocking wait collects it.
 */
#include "platform/spawn.h"

#include <signal.h>

#include "support/test_env.h"

namespace quillet {
namespace {

TEST(Spawn, CapturesBothStreamsAndTheStatus) {
  SpawnRequest request = command("/bin/sh", {"-c", "read x; echo out; echo err >&2; exit 3"});
  auto r = run_captured(request);
  ASSERT_OK(r);
  EXPECT_EQ(r->out, "out\n");  // `read` saw the null device, not our input
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->status.code(), 3);
  EXPECT_EQ(describe(r->status), "exit status: 3");
}

TEST(Spawn, DescribesASignal) {
  auto r = run_captured(command("/bin/sh", {"-c", "kill -9 $$"}));
  ASSERT_OK(r);
  EXPECT_EQ(describe(r->status), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(r->status.success());
}

TEST(Spawn, MissingProgramFailsToStart) {
  // The name has no slash, so PATH is searched. The failure is the system's bare error text,
  // without the program's name.
  auto r = spawn(command("quillet-no-such-program-anywhere", {}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory");
}

TEST(Spawn, EnvironmentIsExactlyWhatWasGiven) {
  SpawnRequest request = command("/usr/bin/env", {});
  request.env = std::vector<std::string>{"A=1", "B=two"};
  auto r = run_captured(request);
  ASSERT_OK(r);
  EXPECT_EQ(r->out, "A=1\nB=two\n");
}

TEST(Spawn, TryWaitSeesARunningChildThenItsEnd) {
  auto child = spawn(command("/bin/sleep", {"0.2"}));
  ASSERT_OK(child);
  auto first = try_wait(child->pid);
  ASSERT_OK(first);
  EXPECT_FALSE(first->has_value());
  auto status = wait_for(child->pid);
  ASSERT_OK(status);
  EXPECT_TRUE(status->success());
}

}  // namespace
}  // namespace quillet
