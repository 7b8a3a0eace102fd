/*
 * Finds running client processes by matching their arguments against the versions directory path,
 * and stops them. running_roblox_processes reads the process table, leaves out this process, and
 * passes the rest to find_roblox_clients. versions_in_use and stop_running_roblox both build on
 * that list. Signals go through the external kill command found on PATH, so each signal spawns one
 * child that is waited for.
 */
#include "provision/processes.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/file_io.h"
#include "base/paths.h"

namespace quillet {
namespace {

// 50 polls with a 100 ms sleep after each give clients at least five seconds between SIGTERM and
// SIGKILL.
constexpr int kTermWaits = 50;

void sleep_100ms() {
  struct timespec remaining = {0, 100'000'000};
  // clock_nanosleep returns the error number instead of setting errno, and writes the unslept time
  // back into remaining, so an interrupting signal resumes the rest of the 100 ms rather than
  // restarting it.
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

}  // namespace

std::vector<RunningClient> find_roblox_clients(const std::vector<ProcessEntry>& processes,
                                               std::string_view versions, std::int32_t own_pid) {
  const std::string host = "/Volumes/Host" + std::string(versions);
  std::vector<RunningClient> out;
  for (const ProcessEntry& process : processes) {
    for (const std::string& arg : process.args) {
      std::string_view rest = arg;
      if (rest.starts_with(host)) rest.remove_prefix(host.size());
      else if (rest.starts_with(versions)) rest.remove_prefix(versions.size());
      else continue;
      // npos from an empty or all-slash rest is clamped to size, so an argument of exactly
      // versions or versions + "/" gives an empty version; versions + "//version-9/x" gives
      // "version-9".
      rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
      if (process.pid != own_pid)
        out.push_back(RunningClient{process.pid, std::string(rest.substr(0, rest.find('/')))});
      // Only the first matching argument of a process counts, even when that process is this one
      // and is skipped.
      break;
    }
  }
  return out;
}

std::vector<RunningClient> running_roblox_processes() {
  return find_roblox_clients(list_processes(), display(versions_dir()),
                             static_cast<std::int32_t>(::getpid()));
}

std::set<std::string> versions_in_use() {
  std::set<std::string> out;
  for (RunningClient& client : running_roblox_processes()) out.insert(std::move(client.version));
  return out;
}

void stop_running_roblox() {
  std::vector<RunningClient> clients = running_roblox_processes();
  if (clients.empty()) return;
  for (const RunningClient& client : clients) send_signal(client.pid, SIGTERM);
  for (int wait = 0; wait < kTermWaits; ++wait) {
    // The process table is read afresh on each poll, and the wait ends as soon as no client is
    // left.
    if (running_roblox_processes().empty()) return;
    sleep_100ms();
  }
  // Only clients still listed after the last poll get SIGKILL, and the table is read once more to
  // find them.
  for (const RunningClient& client : running_roblox_processes()) send_signal(client.pid, SIGKILL);
}

void send_signal(std::int32_t pid, int signal) {
  SpawnRequest request =
      command_in_path("kill", {fmt::format("-{}", signal), std::to_string(pid)});
  request.err = Stdio::null();
  auto child = spawn(request);
  // Waiting reaps the kill child, so it does not linger; if spawn fails, no signal is sent.
  if (child) (void)wait_for(child->pid);
}

}  // namespace quillet
