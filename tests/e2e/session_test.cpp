// A headless player launch followed through its game, as a user would see it:
// the test-anchored program starts the fake Wexmoor's client, whose log tells
// of a join, server addresses, a BloxstrapRPC message and a leave over some
// seconds; the fake Discord records the activity and the test watches the
// region badge file while the game runs.
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "base/config.h"
#include "base/paths.h"
#include "provision/installed.h"
#include "session/presence.h"
#include "session/region_badge.h"
#include "support/lib/bundle_builder.h"
#include "support/lib/fake_client.h"
#include "support/lib/fake_discord.h"
#include "support/lib/fake_wexmoor.h"
#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HttpReply;
using testing::ScopedEnv;

constexpr const char* kUpload = "version-0a1b2c3d4e5f6789";
constexpr const char* kIcon = "https://tr.rbxcdn.com/icon/1818/512";

// What the badge file held from one moment on: "" (empty), "missing", or the
// badge's width (each server location in this test draws another width).
struct BadgeState {
  double at;  // seconds since the launch began
  std::string state;
};

std::string badge_state(bool& partial) {
  auto bytes = read_file(region_badge_path());
  if (!bytes) return "missing";
  if (bytes->empty()) return "";
  int width = 0, height = 0, header = 0;
  if (std::sscanf(bytes->c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n%n",
                  &width, &height, &header) != 2 ||
      bytes->size() != static_cast<size_t>(header) + static_cast<size_t>(width) * height * 4)
    partial = true;
  return std::to_string(width);
}

TEST(SessionEndToEnd, AHeadlessLaunchShowsTheGameOnDiscordAndTheServersRegion) {
  testing::ScopedHome home;
  ScopedEnv user("USER", "player");
  ScopedEnv headless("QUILLET_NO_WINDOW", "1");
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus");
  ScopedEnv no_debug("QUILLET_DEBUG", std::nullopt);

  // An installed, test-signed player and the fake Wexmoor as the managed copy.
  testing::make_test_app(app_bundle_path(kUpload));
  ASSERT_OK(write_installed_build(Build{"0.600.0", kUpload}));
  testing::FakeWexmoor wexmoor(managed_runtime_path());
  Config config = default_config();
  config.auto_update = false;
  config.nvidia_only = false;
  config.pause_wallpaper = false;
  config.region_badge = true;
  ASSERT_OK(save_config(config));

  testing::HttpServer server;
  server.route("/universes/v1/places/1818/universe", HttpReply::json(R"({"universeId":65241})"));
  server.route("/v1/games", HttpReply::json(
                                R"({"data":[{"name":"Natural Disaster Survival","creator":{"name":"Stickmasterluke"}}]})"));
  server.route("/v1/games/icons", HttpReply::json(std::string(R"({"data":[{"imageUrl":")") + kIcon + "\"}]}"));
  server.route("/v1/assets", HttpReply::json(R"({"data":[{"imageUrl":"https://tr.rbxcdn.com/asset/9001"}]})"));
  server.route("/128.116.5.3/json", HttpReply::json(R"({"city":"Ashburn","region":"Virginia","country":"US"})"));
  server.route("/128.116.5.4/json", HttpReply::json(R"({"city":"Frankfurt am Main","region":"Hesse","country":"DE"})"));
  server.route("/128.116.5.5/json", HttpReply::json(R"({"city":"","region":"Tokyo","country":"JP"})"));
  testing::ScopedEndpoints endpoints(home.home(), server,
                                     {"roblox_apis", "roblox_games", "roblox_thumbnails", "geolocation"});
  testing::FakeDiscord discord(home / "runtime/discord-ipc-0");

  // The client's log over time: "delay_ms text", "+" for a piece of a line.
  const Path script = home / "client-log.txt";
  testing::write_text(script,
                      "200+ [FLog::Output] ! Joining game 'b1e2' place 18\n"
                      "1000 18 at 10.0.0.2\n"
                      "100 [FLog::Network] UDMUX Address = 128.116.5.3, Port = 56732\n"
                      "2000 [FLog::Network] UDMUX Address = 128.116.5.4, Port = 56733\n"
                      "1000 [FLog::Output] [BloxstrapRPC] {\"command\":\"SetRichPresence\",\"data\":{\"details\":"
                      "\"Round 3\",\"largeImage\":{\"assetId\":9001,\"hoverText\":\"Map\"}}}\n"
                      "5700 [FLog::Network] UDMUX Address = 128.116.5.5, Port = 56734\n"
                      "1500 [FLog::Network] Time to disconnect replication data: 0.0123\n");
  testing::ClientScript client;
  client.log_script = script;
  client.stay_ms = 1000;
  client.status = 3;  // the client crashes; the launch still succeeded
  testing::script_fake_client(wexmoor, client);

  const std::string link = "roblox-player:1+launchmode:play+placeId:1818";
  const auto began = Clock::now();
  const uint64_t wall_start = static_cast<uint64_t>(std::time(nullptr));
  auto launch = std::async(std::launch::async, [&] {
    return testing::run_program(testing::testsigned_player_program(), {"launch", link});
  });
  std::vector<BadgeState> badge;
  bool partial = false;
  while (launch.wait_for(10ms) != std::future_status::ready) {
    std::string state = badge_state(partial);
    if (badge.empty() || badge.back().state != state)
      badge.push_back({std::chrono::duration<double>(Clock::now() - began).count(), state});
  }
  testing::RunResult r = launch.get();
  const uint64_t wall_end = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Discord: the looked-up game, the game's own details and image, the leave,
  // and the final clearing after the client's exit.
  auto commands = discord.commands();
  ASSERT_EQ(commands.size(), 4u) << r.err;
  // The settings name no application, so the build's own id is used.
  EXPECT_EQ(discord.frames()[0].payload,
            std::string(R"({"client_id":")") + QUILLET_DISCORD_APP_ID + R"(","v":1})");
  const nlohmann::json shown = commands[0]["args"]["activity"];
  EXPECT_EQ(shown["details"], "Natural Disaster Survival");
  EXPECT_EQ(shown["state"], "by Stickmasterluke");
  EXPECT_EQ(shown["assets"]["large_image"], kIcon);
  EXPECT_EQ(shown["assets"]["large_text"], "Natural Disaster Survival");
  EXPECT_GE(shown["timestamps"]["start"].get<uint64_t>(), wall_start);
  EXPECT_LE(shown["timestamps"]["start"].get<uint64_t>(), wall_end);
  EXPECT_EQ(shown["buttons"], nlohmann::json::parse(R"([{"label":"See game page","url":"https://www.roblox.com/games/1818"},)"
                                                    R"({"label":"Quillet","url":"https://github.com/tessfold/quillet"}])"));
  const nlohmann::json rpc = commands[1]["args"]["activity"];
  EXPECT_EQ(rpc["details"], "Round 3");
  EXPECT_EQ(rpc["state"], "by Stickmasterluke");
  EXPECT_EQ(rpc["assets"]["large_image"], "https://tr.rbxcdn.com/asset/9001");
  EXPECT_EQ(rpc["assets"]["large_text"], "Map");
  EXPECT_EQ(rpc["timestamps"], shown["timestamps"]);
  EXPECT_TRUE(commands[2]["args"]["activity"].is_null());
  EXPECT_TRUE(commands[3]["args"]["activity"].is_null());
  EXPECT_EQ(server.hits("/universes/v1/places/1818/universe"), 1u);

  // The badge: emptied before the client started; Ashburn, replaced by
  // Frankfurt two seconds later, which empties itself after six seconds;
  // Tokyo, emptied at once by the leave, and empty from then on.
  EXPECT_FALSE(partial);
  std::string seen;
  for (const BadgeState& s : badge) seen += fmt::format("{:.2f}:{} ", s.at, s.state.empty() ? "empty" : s.state);
  ASSERT_EQ(badge.size(), 7u) << seen;
  EXPECT_EQ(badge[1].state, "") << seen;
  const std::string ashburn = badge[2].state, frankfurt = badge[3].state, tokyo = badge[5].state;
  EXPECT_NE(ashburn, "");
  EXPECT_NE(frankfurt, "");
  EXPECT_NE(ashburn, frankfurt);
  EXPECT_EQ(badge[4].state, "") << seen;
  EXPECT_NE(tokyo, "");
  EXPECT_EQ(badge[6].state, "") << seen;
  // The badge's own six seconds; how far apart the other states come is the
  // client's script as a loaded machine (sanitizers, parallel tests) plays it
  // and the look-ups take, which the test does not time.
  EXPECT_GE(badge[4].at - badge[3].at, 5.8) << seen;
  EXPECT_LT(badge[4].at - badge[3].at, 7.5) << seen;
}

}  // namespace
}  // namespace quillet
