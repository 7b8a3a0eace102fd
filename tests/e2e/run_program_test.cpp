// The tests' way of running a program: it ends with the program, not with
// whatever the program left running with its output.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process_table.h"
#include "support/test_env.h"

namespace quillet {
namespace {

TEST(RunProgram, EndsWithTheProgramThoughAProcessItStartedKeepsItsOutput) {
  auto r = testing::run_program("/bin/sh", {"-c", "/bin/sleep 30 & echo $!; echo started >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "started\n");
  const pid_t sleeper = std::stoi(r.out);
  // Still running (a zombie has no arguments): the run did not wait for it.
  // A process that is just starting its program shows none for a moment.
  auto running = [&] {
    const auto processes = list_processes();
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessEntry& p) { return p.pid == sleeper && !p.args.empty(); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(running());
  ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace quillet
