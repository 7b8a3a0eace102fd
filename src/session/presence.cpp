/*
 * Follows the client's player log one tick at a time and turns its lines into presence state. tick
 * picks the newest log, feeds each complete line to apply_line, then calls update. apply_line
 * keeps the joined game, the rich-presence overrides and a dirty flag, or starts a badge thread
 * for a server address. update builds and sends the activity only when dirty, looking the game up
 * once. run_presence_loop ticks until the client is gone and then always calls finish.
 */
#include "session/presence.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/edition.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "session/lookups.h"
#include "session/region_badge.h"

#ifndef QUILLET_DISCORD_APP_ID
#error "QUILLET_DISCORD_APP_ID (the built-in Discord application id) is a build setting"
#endif

namespace quillet {

const std::string_view kDiscordAppId = QUILLET_DISCORD_APP_ID;

namespace {

// An id that trim_unicode leaves empty falls back to the built-in kDiscordAppId.
std::string app_id_of(const Discord& settings) {
  std::string_view id = trim_unicode(settings.app_id);
  return id.empty() ? std::string(kDiscordAppId) : std::string(id);
}

// A clock set before the epoch yields 0, so the unsigned start time never wraps.
uint64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// The cut-off for old logs: per the tests, a log last changed 6 seconds before the session starts
// is never followed, but one changed 1 second before is.
timespec five_seconds_ago() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= 5;
  return now;
}

Path log_dir() { return prefix_home_dir() / "Library" / "Logs/Roblox"; }

bool is_true(const nlohmann::json* value) { return value && value->is_boolean() && value->get<bool>(); }

}  // namespace

// Any value of QUILLET_DEBUG, even an empty one, turns debug on. since_ is fixed once, so every
// tick uses the same cut-off.
PresenceSession::PresenceSession(const Discord& settings, bool region_badge)
    : settings_(settings),
      region_badge_(region_badge),
      debug_(std::getenv("QUILLET_DEBUG") != nullptr),
      since_(five_seconds_ago()),
      discord_(app_id_of(settings)) {}

void PresenceSession::tick() {
  // A log is reopened only when a different newest one appears; the new log is read from its start
  // while the current game stays.
  if (auto newest = newest_player_log(log_dir(), since_); newest && newest != follower_.path())
    follower_.open(*newest);
  follower_.read_lines([this](std::string_view line) { apply_line(line); });
  update();
}

void PresenceSession::apply_line(std::string_view line) {
  auto event = patterns_.classify(line);
  if (!event) return;
  switch (event->kind) {
    case LogEvent::Kind::Join: {
      // A number that does not fit, such as one past UINT64_MAX, drops the join and leaves the
      // game and dirty_ untouched.
      auto place = parse_log_number(event->capture);
      if (!place) return;
      // A join replaces any earlier game, with universe 0 meaning unknown and the start time set
      // to now; the earlier game's overrides no longer apply.
      game_ = JoinedGame{{}, {}, {}, *place, 0, now_seconds()};
      overrides_ = {};
      dirty_ = true;
      return;
    }
    case LogEvent::Kind::ServerAddress:
      // The geolocation and drawing run on a detached thread so they never stall a tick; the
      // address is moved because the thread outlives this call.
      if (region_badge_) std::thread(show_region_badge, std::move(event->capture), kBadgeHold).detach();
      return;
    case LogEvent::Kind::Universe: {
      auto universe = parse_log_number(event->capture);
      // Only the first universe line after a join is kept; one with no game, or a second one, is
      // ignored.
      if (universe && game_ && game_->universe_id == 0) game_->universe_id = *universe;
      return;
    }
    case LogEvent::Kind::Leave:
      if (region_badge_) {
        // Raising the generation keeps a badge thread that is still holding its badge from
        // clearing it again later, since the badge is emptied here at once.
        ++badge_generation;
        write_region_badge(std::nullopt);
      }
      game_.reset();
      overrides_ = {};
      dirty_ = true;
      return;
    case LogEvent::Kind::RichPresence:
      apply_rich_presence(event->capture);
      return;
  }
}

void PresenceSession::apply_rich_presence(std::string_view text) {
  auto message = parse_json(text);
  if (!message) return;
  if (!settings_.game_status || !game_) return;
  // From here dirty_ rises even when Discord is disabled or the command differs, so debug output
  // still reconsiders the activity.
  dirty_ = true;
  if (!settings_.enabled) return;
  const nlohmann::json* command = json_member(*message, "command");
  if (!command || !command->is_string() || command->get_ref<const std::string&>() != "SetRichPresence") return;

  const nlohmann::json* data = json_member(*message, "data");
  auto member = [&](std::string_view key) { return data ? json_member(*data, key) : nullptr; };

  // An absent key keeps its override, a non-empty string sets it, and any other value, an empty
  // string included, clears it.
  for (auto [key, text_override] : {std::pair{"details", &overrides_.details}, std::pair{"state", &overrides_.state}}) {
    const nlohmann::json* value = member(key);
    if (!value) continue;
    if (value->is_string() && !value->get_ref<const std::string&>().empty()) *text_override = value->get<std::string>();
    else text_override->reset();
  }
  for (auto [key, time_override] :
       {std::pair{"timeStart", &overrides_.time_start}, std::pair{"timeEnd", &overrides_.time_end}}) {
    const nlohmann::json* value = member(key);
    if (!value) continue;
    auto time = json_u64(*value);
    if (time && *time != 0) *time_override = *time;
    else time_override->reset();
  }
  for (auto [key, image_override] :
       {std::pair{"largeImage", &overrides_.large}, std::pair{"smallImage", &overrides_.small}}) {
    const nlohmann::json* value = member(key);
    if (!value || value->is_null()) continue;
    // reset or clear wins before the asset id is read, so no asset lookup is made.
    if (is_true(json_member(*value, "reset")) || is_true(json_member(*value, "clear"))) {
      image_override->reset();
      continue;
    }
    const nlohmann::json* asset = json_member(*value, "assetId");
    auto asset_id = asset ? json_u64(*asset) : std::nullopt;
    // A missing asset id or a failed URL lookup keeps the previous image rather than clearing it.
    if (!asset_id) continue;
    auto url = asset_image_url(*asset_id);
    if (!url) continue;
    const nlohmann::json* hover = json_member(*value, "hoverText");
    *image_override = OverrideImage{*url, hover && hover->is_string() ? hover->get<std::string>() : "Roblox"};
  }
}

// Needs a joined game. While the universe stays 0 nothing more is asked and the name stays empty,
// so the next dirty update asks for the place's universe again.
void PresenceSession::fill_in_game() {
  JoinedGame& game = *game_;
  if (game.universe_id == 0) {
    if (auto universe = universe_of_place(game.place_id)) game.universe_id = *universe;
  }
  if (game.universe_id == 0) return;
  if (auto details = game_details(game.universe_id)) {
    game.name = std::move(details->name);
    game.creator = std::move(details->creator);
  }
  if (auto icon = game_icon_url(game.universe_id)) game.icon = std::move(*icon);
}

void PresenceSession::update() {
  // Nothing is built unless something changed and either Discord or debug output wants it;
  // otherwise dirty_ stays set.
  if (!dirty_ || !(settings_.enabled || debug_)) return;
  nlohmann::json activity = nullptr;
  if (game_) {
    // Lookups run only while the name is empty, so one successful lookup serves the rest of the
    // game.
    if (game_->name.empty() && settings_.show_game) fill_in_game();
    activity = build_activity(settings_, *game_, overrides_);
    if (debug_) log_line(dump_compact(activity));
  }
  update_discord_activity(discord_, activity);
  dirty_ = false;
}

void PresenceSession::finish() {
  if (settings_.enabled) update_discord_activity(discord_, nullptr);
  if (region_badge_) {
    ++badge_generation;
    write_region_badge(std::nullopt);
  }
  follower_.close();
  discord_.disconnect();
}

void run_presence_loop(const Discord& settings, bool region_badge, const StillRunning& still_running) {
  PresenceSession session(settings, region_badge);
  // still_running is asked before the first tick, so a client that has already exited gets no tick
  // but still reaches finish.
  if (still_running()) {
    do {
      session.tick();
      std::this_thread::sleep_for(kPresenceTick);  // monotonic; resumes after a signal
    } while (still_running());
  }
  session.finish();
}

}  // namespace quillet
