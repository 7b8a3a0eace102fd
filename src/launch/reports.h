#pragma once
// What the status and verify reports tell, gathered into plain records that
// a front end formats: the command line prints them, a window could show them.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "launch/machine.h"
#include "provision/installed.h"

namespace quillet {

// What is installed and what would get in the way of a launch.
struct StatusReport {
  std::optional<Path> runtime;         // the Wexmoor a launch would use
  std::optional<Build> build;          // the installed build
  bool default_link_handler = false;   // our entry opens the edition's links
  std::set<std::string> running;       // builds that running clients use (Studio)
  std::vector<Notice> notices;         // the machine checks, without a Wexmoor path
};

// Gathers the status with the settings read leniently. The running builds are
// asked for in the Studio edition only.
StatusReport collect_status();

// Whether the installed app and the prefix are exactly as signed and pinned.
struct VerifyReport {
  struct App {
    Build build;
    Status verdict;                   // success, or what was modified
    std::chrono::duration<double> took;
  };
  enum class PrefixState { NotCreated, NoRuntime, Checked };
  std::optional<App> app;             // none: nothing installed
  PrefixState prefix_state = PrefixState::NotCreated;
  Status prefix_verdict;              // for Checked
  // A modified app or a failed prefix check; a missing build, prefix or
  // Wexmoor fails nothing.
  bool failed() const;
};

// Checks the installed app, then the prefix with the Wexmoor the settings
// name, not allowing the prefix to be updated.
VerifyReport collect_verify_report();

}  // namespace quillet
