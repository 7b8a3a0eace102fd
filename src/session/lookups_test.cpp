/*
 * Runs every look-up against a local HTTP server: Services points the four endpoint keys at it for
 * as long as it lives, routes give canned answers, and the server's record of requests and hits is
 * checked afterwards. lookup_game_name runs on a detached thread and is watched only through its
 * channel.
 */
#include "session/lookups.h"

#include <thread>

#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::HttpReply;
using testing::HttpServer;
using testing::ScopedEndpoints;
using testing::TempDir;

// Routes are given by path alone, while the recorded targets keep their query strings, as the
// first test shows.
constexpr const char* kUniverses = "/universes/v1/places/189707/universe";
constexpr const char* kGames = "/v1/games";
constexpr const char* kIcons = "/v1/games/icons";
constexpr const char* kAssets = "/v1/assets";

// Members are built in order, so the directory and the server exist before endpoints refers to
// them, and endpoints is destroyed first.
struct Services {
  TempDir dir;
  HttpServer server;
  ScopedEndpoints endpoints{dir.path(), server,
                            {"roblox_apis", "roblox_games", "roblox_thumbnails", "geolocation"}};
};

TEST(Lookups, RequestsGoToTheirPathsWithTheProgramsUserAgent) {
  Services s;
  s.server.route(kUniverses, HttpReply::json(R"({"universeId": 65241})"));
  s.server.route(kGames, HttpReply::json(R"({"data":[{"name":"Natural Disaster Survival","creator":{"name":"Stickmasterluke"}}]})"));
  s.server.route(kIcons, HttpReply::json(R"({"data":[{"targetId":65241,"imageUrl":"https://tr.rbxcdn.com/icon"}]})"));
  s.server.route(kAssets, HttpReply::json(R"({"data":[{"imageUrl":"https://tr.rbxcdn.com/asset"}]})"));
  s.server.route("/128.116.5.3/json", HttpReply::json(R"({"city":"Ashburn","region":"Virginia","country":"US"})"));

  EXPECT_EQ(universe_of_place(189707), 65241u);
  EXPECT_EQ(game_details(65241), (GameDetails{"Natural Disaster Survival", "Stickmasterluke"}));
  EXPECT_EQ(game_icon_url(65241), "https://tr.rbxcdn.com/icon");
  EXPECT_EQ(asset_image_url(9001), "https://tr.rbxcdn.com/asset");
  auto where = geolocate_address("128.116.5.3");
  ASSERT_TRUE(where);
  EXPECT_EQ((*where)["city"], "Ashburn");

  // One request per look-up, recorded in the order made, each with the program's user agent.
  std::vector<std::string> targets;
  for (const auto& request : s.server.requests()) {
    targets.push_back(request.target);
    EXPECT_EQ(request.headers.at("user-agent"), "Quillet/26.0.6");
  }
  EXPECT_EQ(targets, (std::vector<std::string>{
                         kUniverses,
                         "/v1/games?universeIds=65241",
                         "/v1/games/icons?universeIds=65241&returnPolicy=PlaceHolder&size=512x512&format=Png&isCircular=false",
                         "/v1/assets?assetIds=9001&returnPolicy=PlaceHolder&size=512x512&format=Png&isCircular=false",
                         "/128.116.5.3/json",
                     }));
}

// What each look-up makes of an answer: a value, or nothing (shown as "-").
TEST(Lookups, AnswersAndTheirAbsence) {
  struct Case {
    const char* path;
    HttpReply reply;
    std::function<std::string()> ask;
    std::string expected;
  };
  // "-" stands for no answer and GameDetails shows as name|creator, so a bare "|" is an answer
  // whose two texts are empty.
  auto show = [](const auto& answer) -> std::string {
    if (!answer) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*answer)>, GameDetails>)
      return answer->name + "|" + answer->creator;
    else return fmt::format("{}", *answer);
  };
  auto universe = [&] { return show(universe_of_place(189707)); };
  auto details = [&] { return show(game_details(1)); };
  auto icon = [&] { return show(game_icon_url(1)); };
  auto asset = [&] { return show(asset_image_url(1)); };
  // A 404 with a valid body, an HTML page and a value past 64 bits all give nothing, while 0 is a
  // real universe. A creator given as a string keeps only the name; a top-level array has no data
  // yet still answers. A missing or null icon imageUrl is the empty text; for assets only a
  // string, even an empty one, answers.
  Case cases[] = {
      {kUniverses, HttpReply::json(R"({"universeId": 0})"), universe, "0"},
      {kUniverses, HttpReply::json(R"({"universeId": 18446744073709551615})"), universe, "18446744073709551615"},
      {kUniverses, HttpReply::json(R"({"universeId": 18446744073709551616})"), universe, "-"},
      {kUniverses, HttpReply::json(R"({"universeId": -1})"), universe, "-"},
      {kUniverses, HttpReply::json(R"({"universeId": 1.0})"), universe, "-"},
      {kUniverses, HttpReply::json(R"({"universeId": "5"})"), universe, "-"},
      {kUniverses, HttpReply::json(R"({"universeId": 5})", 404), universe, "-"},
      {kUniverses, HttpReply::text("<html>busy</html>"), universe, "-"},
      {kGames, HttpReply::json(R"({"data":[]})"), details, "|"},
      {kGames, HttpReply::json(R"({"data":[{"name":"Obby","creator":"someone"}]})"), details, "Obby|"},
      {kGames, HttpReply::json(R"([1,2])"), details, "|"},
      {kGames, HttpReply::text("{not json"), details, "-"},
      {kIcons, HttpReply::json(R"({"data":[{"state":"Blocked"}]})"), icon, ""},
      {kIcons, HttpReply::json(R"({"data":[{"imageUrl":null}]})"), icon, ""},
      {kIcons, HttpReply::status_only(500), icon, "-"},
      {kAssets, HttpReply::json(R"({"data":[{"state":"Blocked"}]})"), asset, "-"},
      {kAssets, HttpReply::json(R"({"data":[{"imageUrl":""}]})"), asset, ""},
      {kAssets, HttpReply::json(R"({"data":{"imageUrl":"x"}})"), asset, "-"},
  };
  for (Case& c : cases) {
    // A fresh server and endpoints for each case, so no route of one case answers another.
    Services s;
    s.server.route(c.path, c.reply);
    EXPECT_EQ(c.ask(), c.expected) << c.path << " " << c.reply.body;
  }
}

TEST(Lookups, AServiceThatCannotBeReachedGivesNoAnswer) {
  TempDir dir;
  // Both keys point at an address that refuses connections, and each look-up gives nothing rather
  // than failing.
  ScopedEndpoints endpoints(dir.path(), {{"roblox_apis", testing::refused_url()}, {"geolocation", testing::refused_url()}});
  EXPECT_FALSE(universe_of_place(1));
  EXPECT_FALSE(geolocate_address("10.0.0.1"));
}

// universeId 0 is valid but its empty games answer gives nothing; a string id or a failed first
// request stops before any games request, which the hit count shows as 0.
TEST(LookupGameName, SendsTheNameOrNothingFoundOnceAndCloses) {
  struct Case {
    HttpReply universes;
    std::optional<HttpReply> games;
    std::optional<std::string> name;
  } cases[] = {
      {HttpReply::json(R"({"universeId": 65241})"), HttpReply::json(R"({"data":[{"name":"Obby"}]})"), "Obby"},
      {HttpReply::json(R"({"universeId": 65241})"), HttpReply::json(R"({"data":[{"name":""}]})"), ""},
      {HttpReply::json(R"({"universeId": 0})"), HttpReply::json(R"({"data":[]})"), std::nullopt},
      {HttpReply::json(R"({"universeId": 65241})"), HttpReply::status_only(404), std::nullopt},
      {HttpReply::json(R"({"universeId": "65241"})"), std::nullopt, std::nullopt},
      {HttpReply::status_only(503), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Services s;
    s.server.route(kUniverses, c.universes);
    if (c.games) s.server.route(kGames, *c.games);
    auto [sender, receiver] = make_channel<std::optional<std::string>>();
    std::thread(lookup_game_name, 189707, std::move(sender)).detach();
    auto first = receiver.receive();
    ASSERT_TRUE(first) << c.universes.body;
    EXPECT_EQ(*first, c.name) << c.universes.body;
    // The second receive fails because the job's sender was destroyed after its one send.
    EXPECT_FALSE(receiver.receive());  // the job has ended
    EXPECT_EQ(s.server.hits(kGames), c.games ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quillet
