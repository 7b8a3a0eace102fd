#pragma once
// The user's settings: one record stored as config.json in the edition's
// config directory. Reading is lenient (anything wrong gives the defaults) or
// strict (an error naming the file); saving writes the whole record to a
// temporary file of its own beside config.json and renames it over it.
//
// A file that exists but cannot be read or is not valid JSON still holds the
// user's settings: reading it leniently gives the defaults, but no save
// writes over it until it has been mended.
//
// A Config is a plain value; copies are independent. Nothing locks the file:
// the last save wins.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/result.h"

namespace quillet {

// Ordered maps keep their keys in ascending byte order.
using FlagMap = std::map<std::string, nlohmann::json>;
using EnvMap = std::map<std::string, std::string>;

struct Discord {
  bool enabled = true;
  std::string app_id;
  bool show_game = true;
  bool buttons = true;
  bool game_status = true;
  std::string small_image = "quillet";
  bool show_os = false;

  bool operator==(const Discord&) const = default;
};

struct Profile {
  uint64_t place_id = 0;
  std::string name;
  uint8_t quality = 0;     // 0 keeps the configuration's quality
  uint32_t frame_cap = 0;  // 0 keeps the configuration's cap
  FlagMap flags;

  bool operator==(const Profile&) const = default;
};

struct Config {
  std::string wexmoor;
  uint32_t frame_cap = 9999;
  uint8_t quality = 0;
  bool vsync = false;
  std::string presentation = "mailbox";
  bool gamemode = true;
  bool mangohud = false;
  bool nvidia_only = true;
  bool control_edit_keys = true;
  bool pause_wallpaper = true;
  bool auto_update = true;
  Discord discord;
  FlagMap flags;
  std::vector<Profile> profiles;
  EnvMap extra_env;
  std::vector<std::string> launch_args;
  bool region_badge = false;
  std::string region_position = "top";
  bool setup_done = false;

  bool operator==(const Config&) const = default;
};

// How deep a value of the configuration's `flags` may nest for config.json
// to read back (an array or an object is a level, anything else none): the
// file's top object and `flags` take the first two of the reader's levels.
// A profile's flags sit two levels deeper, inside `profiles` and the profile.
inline constexpr int kFlagValueDepthLimit = kJsonDepthLimit - 2;
inline constexpr int kProfileFlagValueDepthLimit = kJsonDepthLimit - 4;

// True when `value` nests more than `levels` levels. Looks no deeper than
// that, so any value may be asked about.
bool nests_deeper_than(const nlohmann::json& value, int levels);

// The running edition's defaults.
Config default_config();

// Reads config.json's bytes. Errors read like
// "duplicate field `vsync` at line 3 column 10".
Result<Config> parse_config(std::string_view bytes);

// The pretty-printed JSON that save_config writes (no final newline).
std::string serialize_config(const Config& config);

// What config.json held when a record was read from it or saved to it: the
// file's path and the SHA-256 of its bytes. It belongs with that record:
// while the file still holds those bytes, reading it gives that record again
// (and so reads).
struct ConfigStamp {
  std::filesystem::path path;
  std::string sha256;
  bool operator==(const ConfigStamp&) const = default;
};

// What config.json holds: its record, or the edition's defaults when it is
// missing or cannot be used. `unreadable` tells why a file that exists could
// not be used ("{path}: {system error}" or "{path} is not valid JSON:
// {message}"); it is empty for a missing file. `stamp` is set when the
// record was read from the file.
struct LoadedConfig {
  Config config;
  std::optional<Error> unreadable;
  std::optional<ConfigStamp> stamp = std::nullopt;
};
LoadedConfig read_config();

// Never fails: a missing, unreadable or malformed file gives the defaults.
Config load_config();

// A missing file gives the defaults; any other problem is read_config's
// `unreadable` error.
Result<Config> reload_settings_strict();

// config.json read again for a change to a record that came with `stamp`
// (nothing when the record is not known to be the file's): nothing while
// the file still holds the bytes it was taken of, so that the record is the
// file's and nothing is parsed; else what read_config would give, read from
// the same bytes (the file's record and its stamp, the defaults and no
// stamp for a missing file, or why it cannot be read).
std::optional<LoadedConfig> read_config_if_changed(const std::optional<ConfigStamp>& stamp);

// Whether the caller has just read config.json and found that it reads (or
// is missing), so that a save need not read it again to know.
enum class FileChecked { No, JustNow };

// Writes the record to config.json through replace_file_writing, as its
// text is made, creating the directory first, and returns the stamp of what
// it wrote. When config.json is a symbolic link, the file it ends at is
// replaced instead (its temporary file beside that file), so that the link
// stays. Leaves config.json as it was, and fails with a sentence naming the
// file, when config.json exists but cannot be used (read_config's
// `unreadable` error; not asked again when `checked` says the caller has
// just found it readable), when the record would not read back (a flag's
// value nested deeper than the reader goes, or a text larger than
// read_small_file takes), or when a step fails.
Result<ConfigStamp> save_config(const Config& config, FileChecked checked = FileChecked::No);

// An independent deep copy, handed to a launch so later edits don't reach it.
Config clone_config(const Config& config);

}  // namespace quillet
