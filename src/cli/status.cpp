/*
 * Prints the status report on standard output as label-value lines: runtime, installed build, link
 * handler, then for Studio the running instances and its directories, and last one warning per
 * notice. Values go through escape_controls because they carry outside text.
 */
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/cli.h"
#include "launch/reports.h"

namespace quillet {
namespace {

// One report line: the label padded to ten characters, then the value, which
// holds names and texts from outside.
void line(std::string_view label, std::string_view value) {
  fmt::print("{:<10}{}\n", label, escape_controls(value));
}

}  // namespace

int run_status_command() {
  const bool studio = is_studio();
  const StatusReport report = collect_status();

  // Every label here is shorter than ten characters, so the padding puts all values in one column.
  line("wexmoor:", report.runtime ? display(*report.runtime) : "not found");
  line(studio ? "studio:" : "roblox:",
       report.build ? fmt::format("{} ({})", report.build->version, report.build->upload) : "not installed");
  if (report.default_link_handler) line("links:", studio ? "opened by Quillet Studio" : "opened by Quillet");
  else line("links:", "opened by another program");

  if (studio) {
    // The running line is left out entirely when nothing runs, rather than printed empty.
    if (!report.running.empty()) line("running:", fmt::format("{}", fmt::join(report.running, ", ")));
    line("prefix:", display(prefix_dir()));
    line("plugins:", display(studio_plugins_dir()));
    line("logs:", display(logs_dir()));
  }

  for (const Notice& notice : report.notices) line("warning:", fmt::format("{}: {}", notice.title, notice.text));
  std::fflush(stdout);
  return 0;
}

}  // namespace quillet
