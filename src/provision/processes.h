#pragma once
// Running Roblox clients (processes whose arguments name a path inside the
// edition's versions directory), stopping them, and finding the external
// tools the launcher runs.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "platform/spawn.h"

namespace quillet {

// A running client: its pid and the name of the directory inside `versions`
// it runs from (normally the build's upload; may be empty).
struct RunningClient {
  std::int32_t pid = 0;
  std::string version;

  bool operator==(const RunningClient&) const = default;
};

// The clients among `processes`: for each, the first argument that begins
// with "/Volumes/Host" + `versions` or else with `versions` (a plain text
// prefix) gives the version name, the rest after the prefix without its
// leading "/" up to the next "/". `own_pid` is never listed.
std::vector<RunningClient> find_roblox_clients(const std::vector<ProcessEntry>& processes,
                                               std::string_view versions, std::int32_t own_pid);

// The running clients of this edition, in process-table order, without this
// process.
std::vector<RunningClient> running_roblox_processes();

// The version names of the running clients, once each, in byte order.
std::set<std::string> versions_in_use();

// Sends SIGTERM to every running client, waits up to 50 times 100 ms for
// them to go, then sends SIGKILL to those left. Reports nothing.
void stop_running_roblox();

// Runs `kill -<signal> <pid>` (standard error to the null device) and waits
// for it; the outcome is ignored.
void send_signal(std::int32_t pid, int signal);

}  // namespace quillet
