#pragma once
// A private D-Bus session bus for one test, and the GameMode stand-in
// (tests/support/bin/fake_gamemode) on it.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace quillet::testing {

// Starts `dbus-daemon --session` and points DBUS_SESSION_BUS_ADDRESS at it
// for the object's lifetime; the daemon is stopped afterwards.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::unique_ptr<ScopedEnv> env_;
};

// The GameMode stand-in, started on the current session bus; it owns its
// name by the time the constructor returns. `portal` makes it the desktop
// portal's GameMode interface instead of GameMode's own service.
class FakeGameMode {
 public:
  explicit FakeGameMode(bool portal = false);
  ~FakeGameMode();
  FakeGameMode(const FakeGameMode&) = delete;
  // The process ids of the RegisterGame calls so far, in order.
  std::vector<int> registered() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace quillet::testing
