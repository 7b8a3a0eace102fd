/*
 * Checks registration on a private session bus. A fake service records pids in call order, inside
 * Flatpak only the portal's interface is called, and a missing service or an unreachable bus just
 * returns.
 */
#include "launch/gamemode.h"

#include <unistd.h>

#include "base/paths.h"
#include "support/lib/session_bus.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::FakeGameMode;
using testing::SessionBus;

TEST(GameMode, RegistersTheProcessWithTheService) {
  SessionBus bus;
  FakeGameMode gamemode;
  register_with_gamemode(4242);
  register_with_gamemode(getpid());
  EXPECT_EQ(gamemode.registered(), (std::vector<int>{4242, getpid()}));
}

TEST(GameMode, InsideFlatpakCallsThePortal) {
  testing::TempDir dir;
  testing::write_text(dir / "flatpak-info", "[Application]\n");
  set_flatpak_info_path_for_testing(dir / "flatpak-info");
  SessionBus bus;
  FakeGameMode service;       // GameMode's own name: must not be called
  FakeGameMode portal(true);  // the desktop portal's interface
  register_with_gamemode(31337);
  // Reset right after the call, so later tests see the real Flatpak detection again.
  set_flatpak_info_path_for_testing({});
  EXPECT_EQ(portal.registered(), std::vector<int>{31337});
  EXPECT_TRUE(service.registered().empty());
}

TEST(GameMode, WithoutServiceOrBusNothingHappens) {
  {
    SessionBus bus;
    register_with_gamemode(1);  // nobody owns the name: an error answer, ignored
  }
  // This address names no socket, so connecting fails and the call returns before any RegisterGame
  // is sent.
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus");
  register_with_gamemode(1);
}

}  // namespace
}  // namespace quillet
