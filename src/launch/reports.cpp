/*
 * Gathers the status and verify reports from the settings, the installed build and the prefix.
 * collect_status fills each field with one lookup and asks for running builds in the Studio
 * edition only. collect_verify_report times the app check and settles the prefix state before any
 * prefix check runs.
 */
#include "launch/reports.h"

#include "base/config.h"
#include "base/edition.h"
#include "base/paths.h"
#include "desktop/desktop.h"
#include "integrity/verify.h"
#include "provision/prefix_check.h"
#include "provision/processes.h"
#include "provision/runtime_locate.h"

namespace quillet {

StatusReport collect_status() {
  const Config config = load_config();
  StatusReport report;
  report.runtime = locate_runtime(config);
  report.build = read_installed_build();
  report.default_link_handler = is_default_link_handler();
  if (is_studio()) report.running = versions_in_use();
  report.notices = machine_notices(config.nvidia_only, config.pause_wallpaper, std::nullopt);
  return report;
}

bool VerifyReport::failed() const {
  // A missing build leaves app empty and so fails nothing; prefix_verdict counts only in the
  // Checked state.
  return (app && !app->verdict) || (prefix_state == PrefixState::Checked && !prefix_verdict);
}

VerifyReport collect_verify_report() {
  VerifyReport report;
  if (auto build = read_installed_build()) {
    const auto start = std::chrono::steady_clock::now();
    Status verdict = verify_app(app_bundle_path(build->upload));
    report.app = VerifyReport::App{std::move(*build), std::move(verdict), std::chrono::steady_clock::now() - start};
  }
  const auto runtime = locate_runtime(load_config());
  // A missing prefix wins over a missing Wexmoor: without the root directory the state is
  // NotCreated, whatever the settings name.
  if (!quillet::is_directory(prefix_dir() / "root")) {
    report.prefix_state = VerifyReport::PrefixState::NotCreated;
  } else if (!runtime) {
    report.prefix_state = VerifyReport::PrefixState::NoRuntime;
  } else {
    report.prefix_state = VerifyReport::PrefixState::Checked;
    report.prefix_verdict = check_prefix(*runtime, false);
  }
  return report;
}

}  // namespace quillet
