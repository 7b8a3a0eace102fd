/*
 * Tests the job protocol: start_job runs work on a detached thread, and the receiver sees the
 * progress messages in order, then one finished message, then Closed. Failures arrive as the
 * finished message. A job whose receiver is gone still runs to completion, and an empty ProgressFn
 * passed to report is never called.
 */
#include "base/job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_env.h"

namespace quillet {
namespace {

TEST(Job, ProgressThenOneResultThenClosed) {
  auto receiver = start_job<int>([](const ProgressFn& progress) -> Result<int> {
    progress("Fetching", std::nullopt);
    progress("Fetching", 0.5);
    return 7;
  });
  // testing::drain collects the receiver's messages.
  auto messages = testing::drain(receiver);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(*messages[0].as_progress(), (Progress{"Fetching", std::nullopt}));
  EXPECT_EQ(*messages[1].as_progress(), (Progress{"Fetching", 0.5}));
  ASSERT_TRUE(messages[2].as_finished());
  EXPECT_EQ(messages[2].as_finished()->result.value(), 7);
  WorkerMessage<int> after;
  EXPECT_EQ(receiver.try_receive(after), Poll::Closed);
}

TEST(Job, AFailureIsTheFinishedMessage) {
  auto receiver = start_job<int>([](const ProgressFn&) -> Result<int> { return fail("no network"); });
  auto messages = testing::drain(receiver);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].as_finished()->result.error().message, "no network");
}

TEST(Job, ARunWhoseReceiverIsGoneStillRunsToItsEnd) {
  std::atomic<bool> finished{false};
  auto [sender, receiver] = make_channel<WorkerMessage<int>>();
  { auto gone = std::move(receiver); }
  // run_job is called directly on this thread, so `finished` is set before it returns and no
  // waiting is needed, even though every send goes nowhere.
  run_job(std::move(sender), [&](const ProgressFn& progress) -> Result<int> {
    progress("still going", std::nullopt);
    finished = true;
    return 1;
  });
  EXPECT_TRUE(finished);
}

TEST(Job, AnEmptyProgressFnIsSkippedByReport) {
  ProgressFn none;
  // Passing an empty ProgressFn must do nothing instead of calling an empty std::function.
  report(none, "nobody listens");
  std::string seen;
  report([&](std::string_view text, std::optional<double>) { seen = text; }, "heard");
  EXPECT_EQ(seen, "heard");
}

}  // namespace
}  // namespace quillet
