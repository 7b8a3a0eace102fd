#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "cli/cli.h"
#include "desktop/desktop.h"
#include "launch/machine.h"
#include "provision/installed.h"
#include "provision/processes.h"
#include "provision/runtime_locate.h"

namespace quillet {
namespace {

// One report line: the label padded to ten characters, then the value.
void line(std::string_view label, std::string_view value) { fmt::print("{:<10}{}\n", label, value); }

}  // namespace

int run_status_command() {
  const bool studio = is_studio();
  const Config config = load_config();

  const auto runtime = locate_runtime(config);
  line("wexmoor:", runtime ? display(*runtime) : "not found");

  const auto build = read_installed_build();
  line(studio ? "studio:" : "roblox:",
       build ? fmt::format("{} ({})", build->version, build->upload) : "not installed");

  if (is_default_link_handler()) line("links:", studio ? "opened by Quillet Studio" : "opened by Quillet");
  else line("links:", "opened by another program");

  if (studio) {
    if (const auto running = versions_in_use(); !running.empty())
      line("running:", fmt::format("{}", fmt::join(running, ", ")));
    line("prefix:", display(prefix_dir()));
    line("plugins:", display(studio_plugins_dir()));
    line("logs:", display(logs_dir()));
  }

  for (const Notice& notice : machine_notices(config.nvidia_only, config.pause_wallpaper, std::nullopt))
    line("warning:", fmt::format("{}: {}", notice.title, notice.text));
  std::fflush(stdout);
  return 0;
}

}  // namespace quillet
