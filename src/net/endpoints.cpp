/*
 * Resolves a service key to a base URL. Each key's production value comes from the compiled-in
 * table; when QUILLET_ENDPOINTS names a file, endpoint reads and checks that JSON object again at
 * every call and takes the key's entry from it. Every member is checked, not just the requested
 * one, so one bad entry fails every lookup. is_base_url fixes the accepted URL form and
 * has_loopback_host allows plain http only for loopback hosts. production_host reads only the
 * table and ignores the file.
 */
#include "net/endpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

#include "base/file_io.h"
#include "base/json_reader.h"
#include "base/text.h"

namespace quillet {
namespace {

struct Entry {
  std::string_view key;
  std::string_view production;
};

constexpr Entry kTable[] = {
    {"clientsettings", "https://clientsettingscdn.roblox.com"},
    {"clientsettings_direct", "https://clientsettings.roblox.com"},
    {"setup", "https://setup.rbxcdn.com"},
    {"setup_alt1", "https://setup-ak.rbxcdn.com"},
    {"setup_alt2", "https://roblox-setup.cachefly.net"},
    {"roblox_apis", "https://apis.roblox.com"},
    {"roblox_games", "https://games.roblox.com"},
    {"roblox_thumbnails", "https://thumbnails.roblox.com"},
    {"geolocation", "https://ipinfo.io"},
    {"github_api", "https://api.github.com"},
    {"roblox_www", "https://www.roblox.com"},
};

// Linear scan over the eleven entries; nullptr for an unknown key, which endpoint and
// production_host turn into abort.
const Entry* find(std::string_view key) {
  for (const Entry& e : kTable)
    if (e.key == key) return &e;
  return nullptr;
}

// Whether the host of a base URL (is_base_url) is this machine: an address in
// 127.0.0.0/8, ::1 or the name localhost. Only such a host may be reached
// over plain http, where nobody on the way can read or change the traffic.
bool has_loopback_host(std::string_view url) {
  // Called only on values that already passed is_base_url, so "://" is present and rest is not
  // empty.
  std::string_view rest = url.substr(url.find("://") + 3);
  if (rest.front() == '[') {
    std::string address(rest.substr(1, rest.find(']') - 1));
    in6_addr parsed;
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&parsed);
  }
  std::string host(rest.substr(0, rest.find(':')));
  in_addr parsed;
  if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1)
    return (ntohl(parsed.s_addr) >> 24) == 127;
  // Case-insensitive, so "LocalHost" passes while "localhost.example" does not.
  return ascii_lower(host) == "localhost";
}

// Reads the override file and answers the value of `key`, if it has one.
Result<std::optional<std::string>> override_for(const char* file, std::string_view key) {
  auto bytes = read_small_file(file);
  if (!bytes) return fail("could not read the endpoints file {} (QUILLET_ENDPOINTS): {}", file,
                          bytes.error().message);
  auto malformed = [&](const std::string& why) {
    return fail("the endpoints file {} (QUILLET_ENDPOINTS) is not valid: {}", file, why);
  };
  JsonReader in(*bytes);
  if (auto s = in.begin_object(); !s) return malformed(s.error().message);
  std::optional<std::string> found;
  std::string name;
  for (;;) {
    auto more = in.next_member(name);
    if (!more) return malformed(more.error().message);
    // next_member answers false after the last member and an error on malformed text.
    if (!*more) break;
    auto value = in.read_string();
    if (!value) return malformed(value.error().message);
    // An unknown key fails the file even when a different key was asked for.
    if (!find(name)) return malformed(fmt::format("unknown key `{}`", name));
    if (!is_base_url(*value))
      return malformed(fmt::format("`{}` is not a base URL (scheme, host, optional port): {}",
                                   name, *value));
    // rfind at position 0 is a prefix test; https values skip the loopback check.
    if (value->rfind("http://", 0) == 0 && !has_loopback_host(*value))
      return malformed(fmt::format("`{}` must use https unless its host is loopback "
                                   "(127.0.0.0/8, ::1, localhost): {}",
                                   name, *value));
    if (name == key) found = std::move(*value);
  }
  // finish rejects anything after the closing brace.
  if (auto s = in.finish(); !s) return malformed(s.error().message);
  return found;
}

}  // namespace

const std::vector<std::string_view>& endpoint_keys() {
  // Built once on first use, in table order.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const Entry& e : kTable) out.push_back(e.key);
    return out;
  }();
  return keys;
}

bool is_base_url(std::string_view url) {
  std::string_view rest;
  if (url.rfind("https://", 0) == 0) rest = url.substr(8);
  else if (url.rfind("http://", 0) == 0) rest = url.substr(7);
  else return false;
  // host: a bracketed IPv6 address or a name without delimiters
  size_t host_end;
  if (!rest.empty() && rest.front() == '[') {
    host_end = rest.find(']');
    if (host_end == std::string_view::npos || host_end < 2) return false;
    // A character check, not an address parse: only hex digits, colons and dots pass.
    for (char c : rest.substr(1, host_end - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    // Moves past ']' so the port part starts right after the bracket.
    ++host_end;
  } else {
    host_end = 0;
    while (host_end < rest.size() && rest[host_end] != ':') {
      unsigned char c = static_cast<unsigned char>(rest[host_end]);
      // Any '/', '@' or '?' returns false, which refuses paths, user info and queries.
      if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
      ++host_end;
    }
    if (host_end == 0) return false;
  }
  std::string_view port = rest.substr(host_end);
  if (port.empty()) return true;
  if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::string> endpoint(std::string_view key) {
  const Entry* entry = find(key);
  if (!entry) std::abort();
  const char* file = std::getenv("QUILLET_ENDPOINTS");
  // An unset or empty variable means no overrides at all.
  if (file && *file) {
    auto value = override_for(file, key);
    // A bad file is an error even for a key it does not mention.
    if (!value) return value.error();
    if (*value) return std::move(**value);
  }
  return std::string(entry->production);
}

std::string_view production_host(std::string_view key) {
  const Entry* entry = find(key);
  if (!entry) std::abort();
  // Every production value is "https://" and a host name.
  std::string_view host = entry->production.substr(entry->production.find("://") + 3);
  // Production values carry no port, so this returns the whole host.
  return host.substr(0, host.find(':'));
}

}  // namespace quillet
