#pragma once
// Small JSON-over-HTTP look-ups for the game session and the Profiles page:
// a place's universe, a game's name, creator and icon, an asset's image, and
// where a game server stands. Every request is one GET with the look-up
// limits (30 seconds for everything); every failure of any kind is "no
// answer", never shown to the user. Safe to call from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/channel.h"
#include "net/http.h"

namespace quillet {

// One GET through `http` (or a new client), the body parsed as JSON.
std::optional<nlohmann::json> get_json(HttpClient& http, const std::string& url);
std::optional<nlohmann::json> get_json(const std::string& url);

// "universeId" of the place.
std::optional<uint64_t> universe_of_place(uint64_t place_id);

struct GameDetails {
  std::string name;     // empty when the answer has none
  std::string creator;  // likewise

  bool operator==(const GameDetails&) const = default;
};
// The first game of the answer; an answer without one gives two empty texts.
std::optional<GameDetails> game_details(uint64_t universe_id);

// The game's icon URL; an answer without one gives the empty text.
std::optional<std::string> game_icon_url(uint64_t universe_id);

// The asset's image URL; only an answer that has one answers.
std::optional<std::string> asset_image_url(uint64_t asset_id);

// The IP-geolocation service's record of the address ("city", "region",
// "country").
std::optional<nlohmann::json> geolocate_address(std::string_view address);

// The body of the profile-name job: sends the place's game name (possibly
// empty) or nothing-found, exactly once, and drops its sender.
void lookup_game_name(uint64_t place_id, Sender<std::optional<std::string>> sender);

}  // namespace quillet
