/*
 * Tests PresenceSession and run_presence_loop inside a temporary home. SessionWorld creates the
 * prefix log directory, a fake Discord socket and a loopback HTTP server that answers the
 * universe, details, icon, asset and geolocation lookups for one place. Each test writes log text
 * and drives the session through tick, apply_line or update. It then checks the game, the
 * overrides, the dirty flag, the commands the fake Discord received and how often each route was
 * hit.
 */
#include "session/presence.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/log.h"
#include "base/paths.h"
#include "session/region_badge.h"
#include "support/lib/fake_discord.h"
#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::FakeDiscord;
using testing::HttpReply;
using testing::read_text;
using testing::ScopedEnv;
using testing::write_text;

// One complete join line; a test appends it in two pieces to show that only a line with its line
// feed is applied.
constexpr const char* kJoin = "[FLog::Output] ! Joining game 'f1a2' place 189707 at 10.0.0.2\n";
constexpr const char* kIconUrl = "https://tr.rbxcdn.com/icon/512";

// A home with a prefix, a fake Discord and the loopback services of one game.
struct SessionWorld {
  testing::ScopedHome home;
  ScopedEnv user{"USER", "player"};
  ScopedEnv debug{"QUILLET_DEBUG", std::nullopt};
  testing::HttpServer server;
  testing::ScopedEndpoints endpoints{home.home(), server,
                                     {"roblox_apis", "roblox_games", "roblox_thumbnails", "geolocation"}};
  // The same directory that log_dir() builds for the session, so the session finds logs written
  // here.
  Path logs = prefix_home_dir() / "Library/Logs/Roblox";
  // Appending creates this file only now, so it is recent enough for a session started afterwards.
  Path log = logs / "0.695_20240101T000000Z_Player_A1B2C_last.log";
  std::unique_ptr<FakeDiscord> discord = std::make_unique<FakeDiscord>(home / "runtime/discord-ipc-0");

  // Place 189707 maps to universe 65241, which has a name, a creator and an icon; a test can
  // override a route to change an answer.
  SessionWorld() {
    std::filesystem::create_directories(logs);
    server.route("/universes/v1/places/189707/universe", HttpReply::json(R"({"universeId":65241})"));
    server.route("/v1/games", HttpReply::json(
                                  R"({"data":[{"name":"Natural Disaster Survival","creator":{"name":"Stickmasterluke"}}]})"));
    server.route("/v1/games/icons", HttpReply::json(std::string(R"({"data":[{"imageUrl":")") + kIconUrl + "\"}]}"));
    // The requested id is echoed into the image URL, so asset 9001 becomes the image URL ending in
    // /asset/9001; id 404 answers HTTP 404 to model a failed lookup.
    server.route("/v1/assets", [](const testing::HttpRequest& request) {
      if (request.target.find("assetIds=404") != std::string::npos) return HttpReply::status_only(404);
      std::string id = request.target.substr(request.target.find('=') + 1);
      id = id.substr(0, id.find('&'));
      return HttpReply::json(R"({"data":[{"imageUrl":"https://tr.rbxcdn.com/asset/)" + id + "\"}]}");
    });
    server.route("/128.116.5.3/json", HttpReply::json(R"({"city":"Ashburn","region":"Virginia","country":"US"})"));
  }
  // Adds no line feed, so each test controls where its lines end.
  void append(const std::string& bytes) const {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << bytes;
  }
};

// Wraps a data value in a complete SetRichPresence line, line feed included.
std::string rpc(const std::string& data) {
  return "[BloxstrapRPC] {\"command\":\"SetRichPresence\",\"data\":" + data + "}\n";
}

TEST(PresenceSession, AJoinSplitAcrossTicksShowsTheLookedUpGame) {
  SessionWorld world;
  Discord settings;
  PresenceSession session(settings, false);
  world.append(std::string(kJoin).substr(0, 50));  // ends inside the place number
  session.tick();
  // The partial line is held back and nothing is dirty, so no command is sent.
  EXPECT_FALSE(session.game());
  EXPECT_TRUE(world.discord->commands().empty());

  world.append(std::string(kJoin).substr(50));
  session.tick();
  ASSERT_TRUE(session.game());
  EXPECT_EQ(session.game()->place_id, 189707u);
  EXPECT_EQ(session.game()->universe_id, 65241u);
  // The join, the universe, details and icon lookups, and the send all happen in a single tick.
  ASSERT_EQ(world.discord->commands().size(), 1u);
  const nlohmann::json activity = world.discord->commands()[0]["args"]["activity"];
  EXPECT_EQ(activity["details"], "Natural Disaster Survival");
  EXPECT_EQ(activity["state"], "by Stickmasterluke");
  EXPECT_EQ(activity["assets"]["large_image"], kIconUrl);
  EXPECT_EQ(activity["timestamps"]["start"], session.game()->start);
  EXPECT_EQ(activity["buttons"].size(), 2u);

  session.tick();  // nothing new: nothing sent, nothing looked up again
  EXPECT_EQ(world.discord->commands().size(), 1u);
  EXPECT_EQ(world.server.hits("/v1/games"), 1u);

  // This line ends the game, so the update sends a null activity.
  world.append("[FLog::Network] Time to disconnect replication data: 0.01\n");
  session.tick();
  ASSERT_EQ(world.discord->commands().size(), 2u);
  EXPECT_TRUE(world.discord->commands()[1]["args"]["activity"].is_null());
}

TEST(PresenceSession, AUniverseLineInTheJoinsTickSavesTheUniverseLookup) {
  SessionWorld world;
  PresenceSession session(Discord{}, false);
  // Both lines arrive in one tick and are applied before update, so the place's universe is never
  // asked for.
  world.append(std::string(kJoin) + "Report game_join_loadtime: placeid:189707, universeid:777\n");
  session.tick();
  EXPECT_EQ(world.server.hits("/universes/v1/places/189707/universe"), 0u);
  ASSERT_EQ(world.server.hits("/v1/games"), 1u);
  EXPECT_EQ(world.server.requests()[0].target, "/v1/games?universeIds=777");
}

TEST(PresenceSession, UniverseZeroSkipsTheDetailsAndTheNameIsAskedAgainNextTime) {
  SessionWorld world;
  // Universe 0 counts as unknown: no details request is made and the activity falls back to its
  // generic details.
  world.server.route("/universes/v1/places/189707/universe", HttpReply::json(R"({"universeId":0})"));
  PresenceSession session(Discord{}, false);
  world.append(kJoin);
  session.tick();
  EXPECT_EQ(world.server.hits("/v1/games"), 0u);
  EXPECT_EQ(world.discord->commands().at(0)["args"]["activity"]["details"], "In a game");
  // This line makes the session dirty again while the name is still empty, so the place lookup
  // runs a second time.
  world.append(rpc(R"({"state":"Lobby"})"));
  session.tick();
  EXPECT_EQ(world.server.hits("/universes/v1/places/189707/universe"), 2u);
}

TEST(PresenceSession, UniverseAndJoinLinesThatDoNotApply) {
  SessionWorld world;
  PresenceSession session(Discord{}, false);
  session.apply_line("universeid:5\n");  // no game
  EXPECT_FALSE(session.game());
  // One past UINT64_MAX fails to parse, so there is no game and no dirty flag.
  session.apply_line("! Joining game 'x' place 18446744073709551616\n");
  EXPECT_FALSE(session.game());
  EXPECT_FALSE(session.dirty());
  // UINT64_MAX itself still parses as a place.
  session.apply_line("! Joining game 'x' place 18446744073709551615\n");
  session.apply_line("universeid:5\n");
  session.apply_line("universeid:6\n");  // already known
  ASSERT_TRUE(session.game());
  EXPECT_EQ(session.game()->place_id, UINT64_MAX);
  EXPECT_EQ(session.game()->universe_id, 5u);
}

TEST(PresenceSession, RichPresenceMessages) {
  // Each case runs in a fresh world after one join and one update, so dirty_ is clear before its
  // lines are applied.
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after a join and an update
    PresenceOverride expected;
    bool dirty = true;
    size_t asset_requests = 0;
    bool enabled = true, game_status = true, debug = false, joined = true;
  };
  const std::string large = "https://tr.rbxcdn.com/asset/9001", small = "https://tr.rbxcdn.com/asset/9002";
  // Expected overrides list time start, time end, details, state, large image and small image in
  // that order.
  Case cases[] = {
      {"texts and times", {rpc(R"({"details":"Round 3","state":"Lobby","timeStart":1700000000,"timeEnd":1700000600})")},
       {1700000000, 1700000600, "Round 3", "Lobby", {}, {}}},
      {"empty details clears, absent state stays",
       {rpc(R"({"details":"Round 3","state":"Lobby"})"), rpc(R"({"details":""})")},
       {{}, {}, {}, "Lobby", {}, {}}},
      {"non-texts clear", {rpc(R"({"details":"a","state":"b"})"), rpc(R"({"details":null,"state":5})")}, {}},
      {"empty data changes nothing", {rpc(R"({"state":"b"})"), rpc("{}")}, {{}, {}, {}, "b", {}, {}}},
      {"data that is no object", {rpc(R"({"state":"b"})"), rpc("[1]")}, {{}, {}, {}, "b", {}, {}}},
      {"times that are not positive integers clear",
       {rpc(R"({"timeStart":5,"timeEnd":6})"), rpc(R"({"timeStart":0,"timeEnd":-6})")}, {}},
      {"times with fraction or as text clear",
       {rpc(R"({"timeStart":5,"timeEnd":6})"), rpc(R"({"timeStart":5.5,"timeEnd":"6"})")}, {}},
      {"images by asset id",
       {rpc(R"({"largeImage":{"assetId":9001,"hoverText":"Map"},"smallImage":{"assetId":9002,"hoverText":7}})")},
       {{}, {}, {}, {}, OverrideImage{large, "Map"}, OverrideImage{small, "Roblox"}}, true, 2},
      {"clear wins over an asset id without a request",
       {rpc(R"({"largeImage":{"assetId":9001}})"), rpc(R"({"largeImage":{"assetId":9002,"clear":true}})")},
       {}, true, 1},
      {"reset, and images that are not objects stay",
       {rpc(R"({"largeImage":{"assetId":9001},"smallImage":{"assetId":9002}})"),
        rpc(R"({"largeImage":"https://x.invalid/a.png","smallImage":{"reset":true}})")},
       {{}, {}, {}, {}, OverrideImage{large, "Roblox"}, {}}, true, 2},
      {"a failed asset look-up keeps the image", {rpc(R"({"largeImage":{"assetId":404}})")}, {}, true, 1},
      {"asset id 0 is asked for", {rpc(R"({"smallImage":{"assetId":0,"hoverText":""}})")},
       {{}, {}, {}, {}, {}, OverrideImage{"https://tr.rbxcdn.com/asset/0", ""}}, true, 1},
      {"another command only raises dirty",
       {"[BloxstrapRPC] {\"command\":\"setrichpresence\",\"data\":{\"state\":\"b\"}}\n"}, {}},
      {"a universeid inside a message is no universe line",
       {"[BloxstrapRPC] {\"command\":\"SetLaunchData\",\"data\":\"universeid:42\"}\n"}, {}},
      {"not JSON", {"[BloxstrapRPC] {\"command\":\"SetRichPresence\",}\n"}, {}, false},
      {"game status off", {rpc(R"({"state":"b"})")}, {}, false, 0, true, false},
      {"no game", {rpc(R"({"state":"b"})")}, {}, false, 0, true, true, false, false},
      {"debug without Discord: considered, not applied", {rpc(R"({"state":"b"})")}, {}, true, 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionWorld world;
    // An empty value still turns debug on, since the session only checks whether the variable is
    // set.
    ScopedEnv debug("QUILLET_DEBUG", c.debug ? std::optional<std::string>("") : std::nullopt);
    Discord settings;
    settings.enabled = c.enabled;
    settings.game_status = c.game_status;
    PresenceSession session(settings, false);
    if (c.joined) {
      session.apply_line(kJoin);
      set_log_sink(stderr_log_sink);  // as the front ends do
      ::testing::internal::CaptureStderr();
      // In debug mode update logs the activity, so stderr is captured to keep it out of the test
      // output.
      session.update();
      ::testing::internal::GetCapturedStderr();
    }
    // The join's update must have cleared dirty_, otherwise the dirty expectation below would
    // prove nothing.
    ASSERT_FALSE(session.dirty());
    for (const std::string& line : c.lines) session.apply_line(line);
    EXPECT_EQ(session.overrides(), c.expected);
    EXPECT_EQ(session.dirty(), c.dirty);
    EXPECT_EQ(world.server.hits("/v1/assets"), c.asset_requests);
    EXPECT_EQ(session.game().has_value(), c.joined);
  }
}

TEST(PresenceSession, AJoinOrALeaveClearsTheOverrides) {
  SessionWorld world;
  PresenceSession session(Discord{}, false);
  // A new join and a leave both reset the overrides; the last pass ends on a leave, so no game
  // remains.
  for (const char* end : {kJoin, "leaveUGCGameInternal\n"}) {
    session.apply_line(kJoin);
    session.apply_line(rpc(R"({"state":"b","largeImage":{"assetId":1}})"));
    ASSERT_NE(session.overrides(), PresenceOverride{});
    session.apply_line(end);
    EXPECT_EQ(session.overrides(), PresenceOverride{}) << end;
  }
  EXPECT_FALSE(session.game());
}

// Moves both the access and modification times back, to place a log on either side of the
// session's five-second cut-off.
void set_mtime(const Path& path, time_t seconds_ago) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec when{now.tv_sec - seconds_ago, now.tv_nsec};
  timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PresenceSession, OldLogsAreNeverFollowedAndANewerLogTakesOver) {
  SessionWorld world;
  world.append(kJoin);
  // Six seconds old is past the cut-off, so this log is never followed.
  set_mtime(world.log, 6);
  PresenceSession session(Discord{}, false);
  session.tick();
  EXPECT_FALSE(session.follower().path());
  EXPECT_FALSE(session.game());

  // A crash-handler log appears alongside the fresh player log; the session must follow the player
  // log.
  const Path crash = world.logs / "0.695_20240101T000001Z_Player_CrashHandler_last.log";
  write_text(crash, kJoin);
  const Path fresh = world.logs / "0.695_20240101T000002Z_Player_F00D_last.log";
  write_text(fresh, kJoin);
  session.tick();
  EXPECT_EQ(session.follower().path(), fresh);
  ASSERT_TRUE(session.game());

  // A newer log later on is followed from its start; the game stays.
  const Path newer = world.logs / "0.695_20240101T000003Z_Player_BEEF_last.log";
  write_text(newer, "universeid:99\n");
  // Backdating the current log makes the new one the newest by time.
  set_mtime(fresh, 1);
  session.tick();
  EXPECT_EQ(session.follower().path(), newer);
  ASSERT_TRUE(session.game());
  EXPECT_EQ(session.game()->universe_id, 65241u);  // learned at the first update, before the line
}

// Something other than a regular file named like the newest log (here a FIFO
// no one writes to) neither stops the ticks nor takes over.
TEST(PresenceSession, ANewerLogThatIsNotARegularFileIsPassedOver) {
  SessionWorld world;
  world.append(kJoin);
  set_mtime(world.log, 1);
  PresenceSession session(Discord{}, false);
  session.tick();
  ASSERT_EQ(session.follower().path(), world.log);

  const Path fifo = world.logs / "0.695_20240101T000009Z_Player_F1F0_last.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  world.append("leaveUGCGameInternal\n");
  // Backdating the log leaves the FIFO as the newest entry by time; it must still be passed over
  // and the leave still read.
  set_mtime(world.log, 1);
  session.tick();
  EXPECT_EQ(session.follower().path(), world.log);
  EXPECT_FALSE(session.game());
}

TEST(PresenceSession, WithTheBadgeOnALeaveEmptiesItAtOnce) {
  SessionWorld world;
  PresenceSession session(Discord{}, true);
  // A stale badge is written first, so the emptying can be seen.
  write_text(region_badge_path(), "P7 an old badge");
  const uint64_t before = badge_generation.load();
  session.apply_line(kJoin);
  session.apply_line("leaveUGCGameInternal\n");
  EXPECT_EQ(read_text(region_badge_path()), "");
  EXPECT_EQ(badge_generation.load(), before + 1);
  EXPECT_FALSE(session.game());
  EXPECT_TRUE(session.dirty());
}

TEST(RunPresenceLoop, AClientThatEndsBeforeTheFirstTickStillClearsTheActivity) {
  struct Case {
    bool enabled, debug;
    size_t commands;
  } cases[] = {{true, false, 1}, {false, true, 0}, {false, false, 0}};
  for (const Case& c : cases) {
    SessionWorld world;
    ScopedEnv debug("QUILLET_DEBUG", c.debug ? std::optional<std::string>("1") : std::nullopt);
    world.append(kJoin);
    write_text(region_badge_path(), "P7 an old badge");
    Discord settings;
    settings.enabled = c.enabled;
    // still_running answers false at once, so no tick reads the join.
    run_presence_loop(settings, true, [] { return false; });
    ASSERT_EQ(world.discord->commands().size(), c.commands) << c.enabled << c.debug;
    if (c.commands) {
      EXPECT_TRUE(world.discord->commands()[0]["args"]["activity"].is_null());
    }
    EXPECT_EQ(read_text(region_badge_path()), "");
  }
}

TEST(RunPresenceLoop, TicksUntilTheClientEndsAndPrintsTheActivityInDebug) {
  SessionWorld world;
  ScopedEnv debug("QUILLET_DEBUG", "");
  world.append(kJoin);
  int polls = 0;
  set_log_sink(stderr_log_sink);  // as the front ends do
  ::testing::internal::CaptureStderr();
  // Answers true twice and then false: two ticks, and a third call that ends the loop.
  run_presence_loop(Discord{}, false, [&] { return ++polls <= 2; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(polls, 3);
  auto commands = world.discord->commands();
  // The first tick sends the game, the second finds nothing new, and finish sends the null.
  ASSERT_EQ(commands.size(), 2u);
  const nlohmann::json activity = commands[0]["args"]["activity"];
  EXPECT_EQ(activity["details"], "Natural Disaster Survival");
  EXPECT_TRUE(commands[1]["args"]["activity"].is_null());
  // Debug logs the compact activity once, and each of the two sends logs Discord's answer.
  EXPECT_EQ(err, "quillet: " + activity.dump() + "\nquillet: discord answered ok\nquillet: discord answered ok\n");
}

}  // namespace
}  // namespace quillet
