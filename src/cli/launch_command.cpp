// `launch [link]` without a window: prepare, print the notices, start the
// client, then follow it on this thread.
#include <cstdio>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "cli/cli.h"
#include "launch/prepare.h"
#include "launch/start.h"

namespace quillet {
namespace {

// The player's client: the game session follows it on this thread until it
// has exited. The launch succeeded whatever the client's own exit status.
int follow_player_client(const Config&, LaunchedChild& launched) {
  (void)wait_for(launched.child.pid);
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
