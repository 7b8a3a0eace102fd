/*
 * Starts helper processes for tests and stops each one with SIGTERM in its destructor. SessionBus
 * runs a session dbus-daemon and sets DBUS_SESSION_BUS_ADDRESS to the address it prints, for the
 * object's lifetime. FakeGameMode runs the fake_gamemode test program, waits for it to print
 * "ready", and later reads word and pid pairs from a calls file in its own temporary directory.
 * When a start-up fails, both record a test failure and carry on rather than throw.
 */
#include "support/lib/session_bus.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "platform/spawn.h"

namespace quillet::testing {
namespace {

// Reads the child's first line of output (without its newline), waiting at
// most 10 seconds; closes the pipe.
std::string first_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop ends at a newline, the 10-second deadline, end of stream or a read error. A poll
  // timeout or error loops back to re-check the deadline. Bytes after the first newline are
  // dropped.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return line.substr(0, line.find('\n'));
}

void stop(pid_t pid) {
  // pid_ stays 0 when start-up failed. Skipping it matters, because kill(0, ...) would signal the
  // whole process group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  (void)wait_for(pid);
}

}  // namespace

SessionBus::SessionBus() {
  SpawnRequest request = command("dbus-daemon", {"--session", "--nofork", "--print-address"});
  request.in = Stdio::null();
  request.out = Stdio::pipe();
  request.err = Stdio::null();  // its complaints about resource limits
  auto child = spawn(request);
  if (!child) {
    ADD_FAILURE() << "could not start dbus-daemon: " << child.error().message;
    return;
  }
  pid_ = child->pid;
  address_ = first_line(child->out_pipe.get());
  if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address";
  // The variable is set even when no address was read.
  env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
  // The variable is restored before the daemon is stopped.
  env_.reset();
  stop(pid_);
}

FakeGameMode::FakeGameMode(bool portal) {
  std::vector<std::string> args;
  if (portal) args.push_back("--portal");
  args.push_back((dir_.path() / "calls").string());
  SpawnRequest request = command(test_program("fake_gamemode"), args);
  request.in = Stdio::null();
  request.out = Stdio::pipe();
  auto child = spawn(request);
  if (!child) {
    ADD_FAILURE() << "could not start fake_gamemode: " << child.error().message;
    return;
  }
  pid_ = child->pid;
  // pid_ is already set, so the destructor still stops the child when it never said "ready".
  if (first_line(child->out_pipe.get()) != "ready") ADD_FAILURE() << "fake_gamemode did not get its name";
}

FakeGameMode::~FakeGameMode() { stop(pid_); }

std::vector<int> FakeGameMode::registered() const {
  std::vector<int> pids;
  std::istringstream in(read_text(dir_.path() / "calls"));
  std::string word;
  int pid;
  while (in >> word >> pid) pids.push_back(pid);
  return pids;
}

}  // namespace quillet::testing
