/*
 * Builds the Discord activity JSON for the current game from the user's Discord settings, the
 * joined game and any overrides the game sent. Every text field passes through fit_discord_text to
 * meet Discord's length limits, and os_name reads the system's name from os-release files for the
 * small image's hover text.
 */
#include "session/activity.h"

#include <fmt/format.h>

#include "base/text.h"
#include "net/endpoints.h"

namespace quillet {
namespace {

constexpr size_t kMaxDiscordText = 128;
constexpr size_t kMinDiscordText = 2;

// Takes the first NAME= line only, after dropping a CR before the line end. Quotes and apostrophes
// are stripped from both ends in any mix, so NAME= '"X"' gives X. A value that is empty after that
// ends the search with nothing rather than reading later lines.
std::optional<std::string> name_in_os_release(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("NAME=", 0) != 0) continue;
    std::string_view value = trim_unicode(line.substr(5));
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Writes `<size>_image` and `<size>_text` together, the text fitted, so an image never lacks its
// hover text.
void set_image(nlohmann::json& assets, const char* size, const std::string& image, std::string_view text) {
  assets[fmt::format("{}_image", size)] = image;
  assets[fmt::format("{}_text", size)] = fit_discord_text(text);
}

}  // namespace

// Counts code points with next_code_point rather than bytes, so a multi-byte character is never
// split; e.g. 200 letters give 128, and an empty text gives two blanks.
std::string fit_discord_text(std::string_view text) {
  std::string out;
  size_t count = 0, pos = 0;
  while (pos < text.size() && count < kMaxDiscordText) {
    size_t start = pos;
    next_code_point(text, pos);
    out.append(text.substr(start, pos - start));
    ++count;
  }
  for (; count < kMinDiscordText; ++count) out += ' ';
  return out;
}

// A file that cannot be read or is not valid UTF-8 is skipped; the first that yields a name
// decides.
std::string os_release_name(const std::vector<Path>& files) {
  for (const Path& file : files) {
    auto text = read_small_file(file);
    if (!text || !is_valid_utf8(*text)) continue;
    if (auto name = name_in_os_release(*text)) return *name;
  }
  return "FreeBSD";
}

std::string os_name() {
  return os_release_name({"/run/host/os-release", "/etc/os-release", "/usr/lib/os-release"});
}

nlohmann::json build_activity(const Discord& settings, const JoinedGame& game,
                              const PresenceOverride& overrides) {
  // The game counts as shown only when allowed and its name has been looked up; otherwise details
  // fall back to the generic text.
  const bool shown = settings.show_game && !game.name.empty();
  nlohmann::json activity = nlohmann::json::object();

  // In every field an override wins over the game's own data.
  activity["details"] = fit_discord_text(overrides.details ? *overrides.details
                                         : shown           ? game.name
                                                           : "In a game");
  if (overrides.state) activity["state"] = fit_discord_text(*overrides.state);
  else if (shown && !game.creator.empty()) activity["state"] = fit_discord_text("by " + game.creator);

  nlohmann::json assets = nlohmann::json::object();
  if (overrides.large) set_image(assets, "large", overrides.large->image, overrides.large->text);
  else if (shown && !game.icon.empty()) set_image(assets, "large", game.icon, game.name);
  if (overrides.small) {
    set_image(assets, "small", overrides.small->image, overrides.small->text);
  } else if (!settings.small_image.empty()) {
    set_image(assets, "small", settings.small_image,
              settings.show_os ? "Quillet on " + os_name() : std::string("Quillet"));
  }
  activity["assets"] = std::move(assets);

  // An overridden start replaces the join time; an end time appears only when overridden.
  nlohmann::json timestamps = {{"start", overrides.time_start.value_or(game.start)}};
  if (overrides.time_end) timestamps["end"] = *overrides.time_end;
  activity["timestamps"] = std::move(timestamps);
  // Set only while the game is shown.
  if (shown) activity["status_display_type"] = 2;
  activity["type"] = 0;

  nlohmann::json buttons = nlohmann::json::array();
  if (settings.buttons) {
    // The game-page button needs both a shown game and a known www endpoint; the project button
    // comes whenever buttons are on.
    if (auto www = endpoint("roblox_www"); shown && www)
      buttons.push_back({{"label", "See game page"}, {"url", fmt::format("{}/games/{}", *www, game.place_id)}});
    buttons.push_back({{"label", "Quillet"}, {"url", kProjectPage}});
  }
  // An empty buttons array is left out of the activity.
  if (!buttons.empty()) activity["buttons"] = std::move(buttons);
  return activity;
}

}  // namespace quillet
