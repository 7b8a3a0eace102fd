/*
 * Prints the verify report on standard output, one line for the installed build and one for the
 * prefix, and exits 1 when the report counts as failed.
 */
#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/cli.h"
#include "launch/reports.h"

namespace quillet {

int print_verify_report() {
  const VerifyReport report = collect_verify_report();

  // Three cases: no build, a verdict that holds (printed with version and check time to one
  // decimal of a second), or a failed verdict printed as modified.
  if (!report.app) fmt::print("roblox:   not installed\n");
  else if (report.app->verdict)
    fmt::print("roblox:   {} as Roblox signed it ({:.1f} s)\n", escape_controls(report.app->build.version),
               report.app->took.count());
  else fmt::print("roblox:   modified: {}\n", escape_controls(report.app->verdict.error().message));

  switch (report.prefix_state) {
    case VerifyReport::PrefixState::NotCreated: fmt::print("prefix:   not created yet\n"); break;
    case VerifyReport::PrefixState::NoRuntime: fmt::print("prefix:   no Wexmoor to check it with\n"); break;
    case VerifyReport::PrefixState::Checked:
      if (report.prefix_verdict) fmt::print("prefix:   system files match the pinned base\n");
      else fmt::print("prefix:   {}\n", escape_controls(report.prefix_verdict.error().message));
      break;
  }
  std::fflush(stdout);
  // The status comes from report.failed(), not from which lines were printed.
  return report.failed() ? 1 : 0;
}

}  // namespace quillet
