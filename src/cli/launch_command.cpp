// `launch [link]` without a window: prepare, print the notices, start the
// client, then follow it on this thread.
#include <cstdio>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/text.h"
#include "cli/cli.h"
#include "launch/prepare.h"
#include "launch/start.h"
#include "launch/worker.h"

namespace quillet {

int run_headless_launch(const std::optional<std::string>& link) {
  const Config config = load_config();
  auto plan = prepare_launch(config, link, print_cli_progress);
  if (!plan) {
    fmt::print(stderr, "\n{}: {}\n", program_name(), escape_controls(plan.error().message));
    return 1;
  }
  fmt::print(stderr, "\n");
  for (const Notice& notice : plan->notices)
    fmt::print(stderr, "{}: {}: {}\n", program_name(), escape_controls(notice.title), escape_controls(notice.text));
  std::fflush(stderr);

  auto launched = start_roblox(config, *plan, link);
  if (!launched) {
    fmt::print(stderr, "{}: {}\n", program_name(), escape_controls(launched.error().message));
    return 1;
  }
  const auto status = follow_client(config, launched->child.pid);
  // The player's launch succeeded whatever the client's own end; Studio's
  // failure is ours.
  if (!is_studio()) return 0;
  return status && status->success() ? 0 : 1;
}

}  // namespace quillet
