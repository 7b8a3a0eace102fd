#pragma once
// Base URLs of the outside services ("https://host" or "http://host:port",
// no trailing slash). Production values are compiled in; the environment
// variable QUILLET_ENDPOINTS may name a JSON file that maps some of the keys
// below to other base URLs (tests point the program at loopback stand-ins):
//
//   {"clientsettings": "http://127.0.0.1:41234", "setup": "http://127.0.0.1:41234"}
//
// A key the file leaves out keeps its production value. A file that cannot be
// read, is not a JSON object of texts, names an unknown key, holds a value
// that is not a base URL or an http URL whose host is not loopback
// (127.0.0.0/8, ::1, localhost) is an error (never a silent fallback). The
// file is read afresh at every call.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet {

// The keys, in the order of the table:
//   clientsettings, clientsettings_direct   Roblox's client-settings service (CDN-fronted, direct)
//   setup, setup_alt1, setup_alt2           Roblox's setup CDN (main host, two alternatives)
//   roblox_apis, roblox_games, roblox_thumbnails, roblox_www
//   geolocation                             the IP-geolocation service
//   github_api                              GitHub's REST API
const std::vector<std::string_view>& endpoint_keys();

// The base URL for `key`. An unknown key is a programming error (abort).
Result<std::string> endpoint(std::string_view key);

// The host of `key`'s production base URL, without scheme or port
// ("ipinfo.io" for "geolocation"): the name the program's own texts give the
// service, whatever QUILLET_ENDPOINTS says. An unknown key is a programming
// error (abort).
std::string_view production_host(std::string_view key);

// True for "http://host", "https://host:port" and the like: a scheme of http
// or https, a host, an optional port, and nothing after it.
bool is_base_url(std::string_view url);

}  // namespace quillet
