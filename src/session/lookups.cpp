/*
 * Turns a service key and a path into a URL through endpoint(), fetches it with one GET capped at
 * kMaxAnswer bytes, parses the body as JSON and picks single fields out, with every failing step
 * collapsing to an empty optional. Most look-ups build a fresh HttpClient per call;
 * lookup_game_name keeps one client for its two chained requests.
 */
#include "session/lookups.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "net/endpoints.h"

namespace quillet {
namespace {

// Far above any answer of these services.
constexpr uint64_t kMaxAnswer = 8 * 1024 * 1024;

// An unknown key gives nothing, and then no request is made.
std::optional<std::string> url_of(std::string_view key, const std::string& path) {
  auto base = endpoint(key);
  if (!base) return std::nullopt;
  return *base + path;
}

// Lets one client serve several requests, as lookup_game_name's chain does.
std::optional<nlohmann::json> get_from(HttpClient& http, std::string_view key, const std::string& path) {
  auto url = url_of(key, path);
  if (!url) return std::nullopt;
  return get_json(http, *url);
}

std::optional<nlohmann::json> get_from(std::string_view key, const std::string& path) {
  HttpClient http(HttpLimits::lookup());
  return get_from(http, key, path);
}

// "data"[0] when "data" is a non-empty array.
const nlohmann::json* first_datum(const nlohmann::json& answer) {
  const nlohmann::json* data = json_member(answer, "data");
  if (!data || !data->is_array() || data->empty()) return nullptr;
  return &(*data)[0];
}

// A missing member, JSON null or any other non-string gives nothing; an empty string is still an
// answer.
std::optional<std::string> string_at(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> image_url(const nlohmann::json& answer) {
  const nlohmann::json* first = first_datum(answer);
  return first ? string_at(json_member(*first, "imageUrl")) : std::nullopt;
}

// Which numbers count is json_u64's rule; the tests refuse negatives, 1.0, strings and values past
// 64 bits.
std::optional<uint64_t> universe_in(const nlohmann::json& answer) {
  const nlohmann::json* id = json_member(answer, "universeId");
  return id ? json_u64(*id) : std::nullopt;
}

std::string universes_path(uint64_t place_id) {
  return fmt::format("/universes/v1/places/{}/universe", place_id);
}
std::string games_path(uint64_t universe_id) { return fmt::format("/v1/games?universeIds={}", universe_id); }

}  // namespace

// A failed GET, which the tests show for 404 and 500 answers, or a body that does not parse gives
// nothing.
std::optional<nlohmann::json> get_json(HttpClient& http, const std::string& url) {
  auto body = http.get_text(url, kMaxAnswer);
  if (!body) return std::nullopt;
  auto value = parse_json(*body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<nlohmann::json> get_json(const std::string& url) {
  HttpClient http(HttpLimits::lookup());
  return get_json(http, url);
}

std::optional<uint64_t> universe_of_place(uint64_t place_id) {
  auto answer = get_from("roblox_apis", universes_path(place_id));
  return answer ? universe_in(*answer) : std::nullopt;
}

// Once the answer parses, a result always exists: a missing game, name or creator object leaves
// the empty strings.
std::optional<GameDetails> game_details(uint64_t universe_id) {
  auto answer = get_from("roblox_games", games_path(universe_id));
  if (!answer) return std::nullopt;
  GameDetails details;
  if (const nlohmann::json* first = first_datum(*answer)) {
    details.name = string_at(json_member(*first, "name")).value_or("");
    if (const nlohmann::json* creator = json_member(*first, "creator"))
      details.creator = string_at(json_member(*creator, "name")).value_or("");
  }
  return details;
}

// Unlike asset_image_url, an answer without an image URL gives the empty string rather than
// nothing.
std::optional<std::string> game_icon_url(uint64_t universe_id) {
  auto answer = get_from("roblox_thumbnails",
                         fmt::format("/v1/games/icons?universeIds={}&returnPolicy=PlaceHolder&size=512x512"
                                     "&format=Png&isCircular=false",
                                     universe_id));
  if (!answer) return std::nullopt;
  return image_url(*answer).value_or("");
}

std::optional<std::string> asset_image_url(uint64_t asset_id) {
  auto answer = get_from("roblox_thumbnails",
                         fmt::format("/v1/assets?assetIds={}&returnPolicy=PlaceHolder&size=512x512"
                                     "&format=Png&isCircular=false",
                                     asset_id));
  return answer ? image_url(*answer) : std::nullopt;
}

std::optional<nlohmann::json> geolocate_address(std::string_view address) {
  return get_from("geolocation", fmt::format("/{}/json", address));
}

// Any failed step leaves name empty; the single send at the end delivers it exactly once, and the
// sender is destroyed on return, which ends the channel for the receiver.
void lookup_game_name(uint64_t place_id, Sender<std::optional<std::string>> sender) {
  std::optional<std::string> name;
  HttpClient http(HttpLimits::lookup());
  if (auto places = get_from(http, "roblox_apis", universes_path(place_id))) {
    if (auto universe = universe_in(*places)) {
      if (auto games = get_from(http, "roblox_games", games_path(*universe))) {
        const nlohmann::json* first = first_datum(*games);
        name = first ? string_at(json_member(*first, "name")) : std::nullopt;
      }
    }
  }
  sender.send(std::move(name));
}

}  // namespace quillet
