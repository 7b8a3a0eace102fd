// `launch [link]` without a window: prepare, print the notices, start the
// client, then follow it on this thread.
#include <cstdio>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "cli/cli.h"
#include "launch/prepare.h"
#include "launch/start.h"
#include "launch/worker.h"
#include "session/presence.h"

namespace quillet {
namespace {

// The player's client: the game session follows it on this thread until it
// has exited. The launch succeeded whatever the client's own exit status.
int follow_player_client(const Config& config, LaunchedChild& launched) {
  // Asks without waiting; once the end is collected it answers false without
  // asking again. A failed question counts as still running.
  ChildState child{launched.child.pid, std::nullopt};
  auto child_still_running = [&child] { return poll_launched_child(child); };
  run_presence_loop(config.discord, config.region_badge, child_still_running);
  return 0;
}

// Studio: a plain wait; the client's failure is ours.
int wait_for_studio(const LaunchedChild& launched) {
  auto status = wait_for(launched.child.pid);
  return status && status->success() ? 0 : 1;
}

}  // namespace

int run_headless_launch(const std::optional<std::string>& link) {
  const Config config = load_config();
  auto plan = prepare_launch(config, link, print_cli_progress);
  if (!plan) {
    fmt::print(stderr, "\n{}: {}\n", program_name(), plan.error());
    return 1;
  }
  fmt::print(stderr, "\n");
  for (const Notice& notice : plan->notices)
    fmt::print(stderr, "{}: {}: {}\n", program_name(), notice.title, notice.text);
  std::fflush(stderr);

  auto launched = start_roblox(config, *plan, link);
  if (!launched) {
    fmt::print(stderr, "{}: {}\n", program_name(), launched.error());
    return 1;
  }
  return is_studio() ? wait_for_studio(*launched) : follow_player_client(config, *launched);
}

}  // namespace quillet
