/*
 * Reads, writes and checks the user's settings record. Parsing walks a JsonReader through
 * per-record tables that pair each key with a lambda that reads one member, and read_record takes
 * either an object or an array of values in table order. Writing lays the record out by hand with
 * a JsonWriter, in the same member order. read_config stamps a file it parsed with the SHA-256 of
 * its bytes, so read_config_if_changed can skip an unchanged file. save_config refuses an unusable
 * file or a record that would not read back, then streams the text into the file that a link chain
 * ends at.
 */
#include "base/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/digest.h"
#include "base/edition.h"
#include "base/file_io.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/paths.h"

namespace quillet {
namespace {

// One field of a record: its key and how to read it into the record.
template <typename Record>
struct Field {
  const char* key;
  // Reads the value at the reader's current position into the record; a failed status ends the
  // whole parse.
  std::function<Status(JsonReader&, Record&)> read;
};

// `type` only names the expected type in errors: with max UINT8_MAX and "u8", a quality of 300
// fails as "expected u8".
template <typename Record, typename T>
Field<Record> unsigned_field(const char* key, T Record::*member, uint64_t max, const char* type) {
  return {key, [=](JsonReader& in, Record& r) -> Status {
            auto v = in.read_unsigned(max, type);
            if (!v) return v.error();
            // Each table below passes the member type's largest value as `max`, and larger values
            // fail above, so the cast keeps the number whole.
            r.*member = static_cast<T>(*v);
            return {};
          }};
}

template <typename Record>
Field<Record> bool_field(const char* key, bool Record::*member) {
  return {key, [=](JsonReader& in, Record& r) -> Status {
            auto v = in.read_bool();
            if (!v) return v.error();
            r.*member = *v;
            return {};
          }};
}

template <typename Record>
Field<Record> string_field(const char* key, std::string Record::*member) {
  return {key, [=](JsonReader& in, Record& r) -> Status {
            auto v = in.read_string();
            if (!v) return v.error();
            r.*member = std::move(*v);
            return {};
          }};
}

// An object whose members become the map's entries, each value read by `read`.
template <typename Map, typename Read>
Status read_map(JsonReader& in, Map& out, Read read) {
  if (auto s = in.begin_object(); !s) return s;
  out.clear();
  std::string key;
  for (;;) {
    // The key is filled for each member, and the result is false at the closing brace; a key
    // repeated inside the object overwrites the earlier value, so {"F": 1, "F": 2} keeps 2.
    auto more = in.next_member(key);
    if (!more) return more.error();
    if (!*more) return {};
    auto value = read(in);
    if (!value) return value.error();
    // The key is read afresh for the next member.
    out.insert_or_assign(std::move(key), std::move(*value));
  }
}

Status read_flag_map(JsonReader& in, FlagMap& out) {
  return read_map(in, out, [](JsonReader& r) { return r.read_value(); });
}

Status read_env_map(JsonReader& in, EnvMap& out) {
  return read_map(in, out, [](JsonReader& r) { return r.read_string(); });
}

// Reads a record in object form (members in any order, unknown keys skipped,
// a repeated field an error) or array form (field values in order).
template <typename Record>
Status read_record(JsonReader& in, Record& record, const std::vector<Field<Record>>& fields,
                   const char* name) {
  auto kind = in.peek();
  if (!kind) return kind.error();
  // The array form fills fields by position: ["/w", 30] sets wexmoor, then frame_cap, and leaves
  // every later field at its default.
  if (*kind == JsonReader::Kind::Array) {
    if (auto s = in.begin_array(); !s) return s;
    for (size_t i = 0;; ++i) {
      auto more = in.next_element();
      if (!more) return more.error();
      if (!*more) return {};
      // With the 19 Config fields, a 20th element fails here.
      if (i >= fields.size()) return in.error_here("trailing characters");
      if (auto s = fields[i].read(in, record); !s) return s;
    }
  }
  // Anything neither array nor object, such as 5, fails naming the record, as in "expected struct
  // Config".
  if (*kind != JsonReader::Kind::Object) return in.invalid_type(fmt::format("struct {}", name));
  if (auto s = in.begin_object(); !s) return s;
  std::vector<bool> seen(fields.size(), false);
  std::string key;
  for (;;) {
    auto more = in.next_member(key);
    if (!more) return more.error();
    if (!*more) return {};
    size_t i = 0;
    while (i < fields.size() && key != fields[i].key) ++i;
    if (i == fields.size()) {
      // Unknown keys are skipped whole, nested values included, so the next save drops them.
      if (auto s = in.skip_value(); !s) return s;
      continue;
    }
    if (seen[i]) return in.error_here(fmt::format("duplicate field `{}`", key));
    seen[i] = true;
    if (auto s = fields[i].read(in, record); !s) return s;
  }
}

// Each table is built once, on first use; its order is the order of the array form.
const std::vector<Field<Discord>>& discord_fields() {
  static const std::vector<Field<Discord>> fields = {
      bool_field("enabled", &Discord::enabled),
      string_field("app_id", &Discord::app_id),
      bool_field("show_game", &Discord::show_game),
      bool_field("buttons", &Discord::buttons),
      bool_field("game_status", &Discord::game_status),
      string_field("small_image", &Discord::small_image),
      bool_field("show_os", &Discord::show_os),
  };
  return fields;
}

const std::vector<Field<Profile>>& profile_fields() {
  static const std::vector<Field<Profile>> fields = {
      unsigned_field("place_id", &Profile::place_id, UINT64_MAX, "u64"),
      string_field("name", &Profile::name),
      unsigned_field("quality", &Profile::quality, UINT8_MAX, "u8"),
      unsigned_field("frame_cap", &Profile::frame_cap, UINT32_MAX, "u32"),
      {"flags", [](JsonReader& in, Profile& p) { return read_flag_map(in, p.flags); }},
  };
  return fields;
}

const std::vector<Field<Config>>& config_fields() {
  static const std::vector<Field<Config>> fields = {
      string_field("wexmoor", &Config::wexmoor),
      unsigned_field("frame_cap", &Config::frame_cap, UINT32_MAX, "u32"),
      unsigned_field("quality", &Config::quality, UINT8_MAX, "u8"),
      bool_field("vsync", &Config::vsync),
      string_field("presentation", &Config::presentation),
      bool_field("gamemode", &Config::gamemode),
      bool_field("mangohud", &Config::mangohud),
      bool_field("nvidia_only", &Config::nvidia_only),
      bool_field("control_edit_keys", &Config::control_edit_keys),
      bool_field("pause_wallpaper", &Config::pause_wallpaper),
      bool_field("auto_update", &Config::auto_update),
      {"discord",
       [](JsonReader& in, Config& c) {
         // A present discord record fills its missing keys with the record's
         // own defaults, not the edition's.
         c.discord = Discord{};
         return read_record(in, c.discord, discord_fields(), "Discord");
       }},
      {"flags", [](JsonReader& in, Config& c) { return read_flag_map(in, c.flags); }},
      {"profiles",
       [](JsonReader& in, Config& c) -> Status {
         if (auto s = in.begin_array(); !s) return s;
         // The default list is replaced, not appended to, and each element starts from a fresh
         // Profile's defaults.
         c.profiles.clear();
         for (;;) {
           auto more = in.next_element();
           if (!more) return more.error();
           if (!*more) return {};
           Profile profile;
           if (auto s = read_record(in, profile, profile_fields(), "Profile"); !s) return s;
           c.profiles.push_back(std::move(profile));
         }
       }},
      {"extra_env", [](JsonReader& in, Config& c) { return read_env_map(in, c.extra_env); }},
      {"launch_args",
       [](JsonReader& in, Config& c) -> Status {
         if (auto s = in.begin_array(); !s) return s;
         c.launch_args.clear();
         for (;;) {
           auto more = in.next_element();
           if (!more) return more.error();
           if (!*more) return {};
           auto arg = in.read_string();
           if (!arg) return arg.error();
           c.launch_args.push_back(std::move(*arg));
         }
       }},
      bool_field("region_badge", &Config::region_badge),
      string_field("region_position", &Config::region_position),
      bool_field("setup_done", &Config::setup_done),
  };
  return fields;
}

// The file a link at `path` ends at, following every link of the chain (a
// relative one from the link's own directory); `path` itself when it is no
// link, or does not exist.
Result<Path> link_target(const Path& path) {
  Path target = path;
  // The hop count bounds the walk, so a link that points at itself ends with ELOOP instead of
  // looping.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    // lstat looks at the link itself; a name that does not exist also ends the walk, so a link to
    // a file not yet made gives that file's path.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    std::error_code error;
    const Path next = std::filesystem::read_symlink(target, error);
    if (error) return system_error(error.value());
    // For dir/a pointing to ../b, the next name is dir/../b.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return system_error(ELOOP);
}

// Members go straight from the sorted maps to the text: the writer keeps no
// index of keys, so a save costs in proportion to the record's size.
void write_flags(JsonWriter& out, const FlagMap& flags) {
  out.begin_object();
  for (const auto& [name, value] : flags) out.member(name, value);
  out.end_object();
}

void write_discord(JsonWriter& out, const Discord& d) {
  out.begin_object();
  out.member("enabled", d.enabled);
  out.text_member("app_id", d.app_id);
  out.member("show_game", d.show_game);
  out.member("buttons", d.buttons);
  out.member("game_status", d.game_status);
  out.text_member("small_image", d.small_image);
  out.member("show_os", d.show_os);
  out.end_object();
}

void write_profile(JsonWriter& out, const Profile& p) {
  out.begin_object();
  out.member("place_id", p.place_id);
  out.text_member("name", p.name);
  out.member("quality", p.quality);
  out.member("frame_cap", p.frame_cap);
  out.key("flags");
  write_flags(out, p.flags);
  out.end_object();
}

constexpr size_t kMiB = 1024 * 1024;

// Returns at the first flag found too deep; the message names kJsonDepthLimit, the reader's whole
// limit, not the smaller `levels` allowed to the flag.
Status check_flag_depths(const FlagMap& flags, int levels, const Path& path, std::string_view where) {
  for (const auto& [name, value] : flags)
    if (nests_deeper_than(value, levels))
      return fail("{} would nest the value of {}{} deeper than the {} levels Quillet reads", display(path), name,
                  where, kJsonDepthLimit);
  return {};
}

// Flags are the only values whose nesting the user chooses.
Status check_depth(const Config& config, const Path& path) {
  // With a limit of 127, flag values may nest 125 levels and those in a profile 123.
  if (auto s = check_flag_depths(config.flags, kFlagValueDepthLimit, path, ""); !s) return s;
  for (const Profile& profile : config.profiles) {
    const std::string where = profile.name.empty() ? fmt::format(" in the profile of place {}", profile.place_id)
                                                   : fmt::format(" in the profile {}", profile.name);
    if (auto s = check_flag_depths(profile.flags, kProfileFlagValueDepthLimit, path, where); !s) return s;
  }
  return {};
}

}  // namespace

// Scalars count no level; each array or object counts one. The walk stops once `levels` reaches 0
// under a structure: for [[1]] with levels 1, the inner [1] is checked with 0 and gives true,
// since two levels exceed one.
bool nests_deeper_than(const nlohmann::json& value, int levels) {
  if (!value.is_structured()) return false;
  if (levels <= 0) return true;
  for (const nlohmann::json& element : value)
    if (nests_deeper_than(element, levels - 1)) return true;
  return false;
}

// The struct's own defaults serve the player edition; the studio edition overrides a few of them.
Config default_config() {
  Config config;
  if (is_studio()) {
    config.frame_cap = 0;
    config.vsync = true;
    config.presentation = "";
    config.gamemode = false;
    config.pause_wallpaper = false;
    config.discord.enabled = false;
  }
  return config;
}

// Keys absent from the text keep the edition's defaults, so "{}" gives default_config(); finish
// then rejects anything after the record, as in "{} x".
Result<Config> parse_config(std::string_view bytes) {
  JsonReader in(bytes);
  Config config = default_config();
  if (auto s = read_record(in, config, config_fields(), "Config"); !s) return s.error();
  if (auto s = in.finish(); !s) return s.error();
  return config;
}

namespace {

// The members follow the table order; launch_args is left out when empty, and an absent key parses
// back to the empty list.
void write_config(JsonWriter& out, const Config& c) {
  out.begin_object();
  out.text_member("wexmoor", c.wexmoor);
  out.member("frame_cap", c.frame_cap);
  out.member("quality", c.quality);
  out.member("vsync", c.vsync);
  out.text_member("presentation", c.presentation);
  out.member("gamemode", c.gamemode);
  out.member("mangohud", c.mangohud);
  out.member("nvidia_only", c.nvidia_only);
  out.member("control_edit_keys", c.control_edit_keys);
  out.member("pause_wallpaper", c.pause_wallpaper);
  out.member("auto_update", c.auto_update);
  out.key("discord");
  write_discord(out, c.discord);
  out.key("flags");
  write_flags(out, c.flags);
  out.key("profiles");
  out.begin_array();
  for (const Profile& p : c.profiles) write_profile(out, p);
  out.end_array();
  out.key("extra_env");
  out.begin_object();
  for (const auto& [name, value] : c.extra_env) out.text_member(name, value);
  out.end_object();
  if (!c.launch_args.empty()) {
    out.key("launch_args");
    out.begin_array();
    for (const std::string& arg : c.launch_args) out.text(arg);
    out.end_array();
  }
  out.member("region_badge", c.region_badge);
  out.text_member("region_position", c.region_position);
  out.member("setup_done", c.setup_done);
  out.end_object();
}

}  // namespace

std::string serialize_config(const Config& c) {
  JsonWriter out(2);
  write_config(out, c);
  return out.take();
}

namespace {

// What read_config gives of the bytes it read from `path` (`err` when it
// could not), whose SHA-256 is `digest`.
LoadedConfig config_of(const Path& path, Result<FileBytes>& bytes, int err, std::string digest) {
  // A missing file (ENOENT) gives the defaults with no error; any other read failure, such as a
  // directory or a FIFO, gives the defaults and the error.
  if (!bytes) {
    if (err == ENOENT) return {default_config(), std::nullopt};
    return {default_config(), fail("{}: {}", display(path), bytes.error())};
  }
  auto config = parse_config(bytes->view());
  if (!config) return {default_config(), fail("{} is not valid JSON: {}", display(path), config.error())};
  // Only a parsed file gets a stamp, tying the record to the digest of exactly these bytes.
  return {std::move(*config), std::nullopt, ConfigStamp{path, std::move(digest)}};
}

}  // namespace

LoadedConfig read_config() {
  const Path path = config_path();
  int err = 0;
  // The file may be megabytes long.
  auto bytes = read_small_file_bytes(path, &err);
  std::string digest = bytes ? sha256(bytes->view()) : std::string();
  return config_of(path, bytes, err, std::move(digest));
}

std::optional<LoadedConfig> read_config_if_changed(const std::optional<ConfigStamp>& stamp) {
  const Path path = config_path();
  int err = 0;
  auto bytes = read_small_file_bytes(path, &err);
  std::string digest = bytes ? sha256(bytes->view()) : std::string();
  // A match needs the same path and bytes with the same digest, whoever wrote them; a missing or
  // unreadable file never matches and goes through config_of.
  if (bytes && stamp && stamp->path == path && stamp->sha256 == digest) return std::nullopt;
  return config_of(path, bytes, err, std::move(digest));
}

Config load_config() { return read_config().config; }

// A missing file still succeeds with the defaults; only an existing file that cannot be used
// becomes an error.
Result<Config> reload_settings_strict() {
  LoadedConfig loaded = read_config();
  if (loaded.unreadable) return *loaded.unreadable;
  return std::move(loaded.config);
}

Result<ConfigStamp> save_config(const Config& config, FileChecked checked) {
  const Path path = config_path();
  // A file that cannot be used is still the user's: writing over it would
  // lose everything it holds.
  if (checked == FileChecked::No)
    if (auto found = read_config(); found.unreadable) return *found.unreadable;
  // What the next start could not read would lock every setting.
  if (auto s = check_depth(config, path); !s) return s.error();
  if (auto s = create_dirs(path.parent_path()); !s)
    return fail("could not create {}: {}", display(path.parent_path()), s.error().message);
  // A link that points at itself fails here, and so does the save.
  auto target = link_target(path);
  if (!target) return fail("could not write {}: {}", display(path), target.error().message);
  // Written as it is made, in pieces: the text of a record of megabytes is
  // never held whole. A text past the limit is counted to its end, not
  // written on, and the file is left as it was.
  uint64_t size = 0;
  // The hash takes the same pieces that are written, so the returned stamp equals what read_config
  // computes from the new file.
  Sha256 digest;
  auto saved = replace_file_writing(*target, "tmp", [&](int fd) -> Status {
    Status written;
    // Every piece is counted, even after a failure or past the limit, so `size` reaches the full
    // length for the message; writing and hashing stop at the first failure or once the limit is
    // passed.
    JsonWriter out(2, [&](std::string_view piece) {
      size += piece.size();
      if (!written || size > kSmallFileLimit) return;
      digest.update(piece);
      if (auto s = write_all(fd, piece); !s)
        written = fail("could not write {}: {}", display(*target), s.error().message);
    });
    write_config(out, config);
    // Passes the writer's remaining text to the sink before the checks below, which need the final
    // size and status.
    out.flush();
    if (!written) return written;
    // For one byte over 16 MiB: 167772170 / 1048576 = 160.00001, rounded up to 161, so the message
    // reads 16.1 MB.
    if (size > kSmallFileLimit) {
      // Rounded up, so that a file just over the limit does not read as at it.
      const double tenths = std::ceil(static_cast<double>(size) * 10 / kMiB);
      return fail("{} would be {:.1f} MB, more than the {} MB Quillet reads", display(path), tenths / 10,
                  kSmallFileLimit / kMiB);
    }
    return {};
  });
  if (!saved) return saved.error();
  // This stamp is of the bytes written, so read_config_if_changed with it gives nothing while the
  // file is left untouched.
  return ConfigStamp{path, digest.finish()};
}

// A plain copy is deep here: every member is a string, number, map, vector or json value.
Config clone_config(const Config& config) { return config; }

}  // namespace quillet
