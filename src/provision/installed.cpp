/*
 * Reads and writes the installed-build record and parses the version service's answer, both
 * through read_text_pair, which fills two strings by key from an object or by position from an
 * array. read_installed_build chains reading the file, parsing and is_unpacked, so a record counts
 * only when its executable is in place, and every failure collapses to nothing. The edition's
 * client names come from is_studio at each call, and release_channel reads QUILLET_CHANNEL,
 * falling back to the channel file.
 */
#include "provision/installed.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/edition.h"
#include "base/json_reader.h"
#include "base/paths.h"
#include "base/text.h"

namespace quillet {
namespace {

// Reads a record of two text fields, as an object (members in any order,
// other members skipped, a repeated or missing field an error) or as a
// two-element array, followed by nothing but white space.
Status read_text_pair(std::string_view bytes, const char* name, const char* first_key,
                      const char* second_key, std::string& first, std::string& second) {
  JsonReader in(bytes);
  auto kind = in.peek();
  if (!kind) return kind.error();
  // Parallel arrays let both forms store by index: position in an array, matched key in an object.
  const char* keys[2] = {first_key, second_key};
  std::string* values[2] = {&first, &second};
  if (*kind == JsonReader::Kind::Array) {
    if (auto s = in.begin_array(); !s) return s;
    // i counts the elements taken. An end after fewer than two fails: ["0.650"] ends with i = 1
    // and reports invalid length 1. A third element fails as trailing characters before it is
    // read.
    for (size_t i = 0;; ++i) {
      auto more = in.next_element();
      if (!more) return more.error();
      if (!*more) {
        if (i < 2)
          return in.error_here(
              fmt::format("invalid length {}, expected struct {} with 2 elements", i, name));
        break;
      }
      if (i >= 2) return in.error_here("trailing characters");
      auto text = in.read_string();
      if (!text) return text.error();
      *values[i] = std::move(*text);
    }
  } else {
    // Any other kind, such as a bare string, is a type error naming the struct.
    if (*kind != JsonReader::Kind::Object) return in.invalid_type(fmt::format("struct {}", name));
    if (auto s = in.begin_object(); !s) return s;
    bool seen[2] = {false, false};
    std::string key;
    for (;;) {
      auto more = in.next_member(key);
      if (!more) return more.error();
      if (!*more) break;
      // An unknown key is skipped with its whole value, nested arrays and objects included.
      int i = key == keys[0] ? 0 : key == keys[1] ? 1 : -1;
      if (i < 0) {
        if (auto s = in.skip_value(); !s) return s;
        continue;
      }
      // A repeated key fails even when both values are the same.
      if (seen[i]) return in.error_here(fmt::format("duplicate field `{}`", key));
      seen[i] = true;
      auto text = in.read_string();
      if (!text) return text.error();
      *values[i] = std::move(*text);
    }
    // Missing fields are reported in key order, so a record lacking both names the first key.
    for (int i = 0; i < 2; ++i)
      if (!seen[i]) return in.error_here(fmt::format("missing field `{}`", keys[i]));
  }
  return in.finish();
}

std::string json_text(const std::string& text) {
  // Compact dump with ensure_ascii false, so non-ASCII text is written as is, and invalid UTF-8 is
  // replaced rather than thrown on.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<VersionAnswer> parse_version_answer(std::string_view bytes) {
  VersionAnswer answer;
  if (auto s = read_text_pair(bytes, "VersionAnswer", "version", "clientVersionUpload",
                              answer.version, answer.clientVersionUpload);
      !s)
    return s.error();
  return answer;
}

Result<Build> parse_installed_build(std::string_view bytes) {
  Build build;
  if (auto s = read_text_pair(bytes, "Build", "version", "upload", build.version, build.upload); !s)
    return s.error();
  // Checked here so a record naming ".." or an absolute path never becomes a directory name.
  if (!is_plain_file_name(build.upload))
    return fail("the upload {} is not a plain file name", json_text(build.upload));
  return build;
}

std::string serialize_installed_build(const Build& build) {
  // Always version then upload, indented by two spaces, with no final newline.
  return fmt::format("{{\n  \"version\": {},\n  \"upload\": {}\n}}", json_text(build.version),
                     json_text(build.upload));
}

std::optional<Build> read_installed_build() {
  auto bytes = read_small_file(installed_json_path());
  if (!bytes) return std::nullopt;
  auto build = parse_installed_build(*bytes);
  // A parse error and a build that is not unpacked both give nothing; the error itself is dropped.
  if (!build || !is_unpacked(build->upload)) return std::nullopt;
  return std::move(*build);
}

Status write_installed_build(const Build& build) {
  // create_dirs runs first, so the very first record can be written in a fresh home.
  if (auto s = create_dirs(data_dir()); !s)
    return fail("could not create {}: {}", display(data_dir()), s.error().message);
  return replace_file(installed_json_path(), serialize_installed_build(build), "tmp");
}

bool is_unpacked(std::string_view upload) {
  // The name test comes first, so no path is built from an empty upload, "." or "..".
  return is_plain_file_name(upload) && quillet::is_regular_file(client_executable_path(upload));
}

std::string_view client_type() { return is_studio() ? "MacStudio" : "MacPlayer"; }
std::string_view archive_name() { return is_studio() ? "RobloxStudioApp.zip" : "RobloxPlayer.zip"; }
std::string_view archive_app_name() { return is_studio() ? "RobloxStudio.app" : "RobloxPlayer.app"; }
std::string_view installed_app_name() { return is_studio() ? "RobloxStudio.app" : "Roblox.app"; }
std::string_view executable_name() { return is_studio() ? "RobloxStudio" : "RobloxPlayer"; }

Path client_executable_path(std::string_view upload) {
  return app_bundle_path(upload) / "Contents" / "MacOS" / std::string(executable_name());
}

Path channel_file_path() { return config_dir() / "channel"; }

std::optional<std::string> release_channel() {
  std::string raw;
  const char* variable = std::getenv("QUILLET_CHANNEL");
  // The variable wins only when it is set and valid UTF-8. An empty variable still wins and yields
  // no channel, while invalid bytes fall back to the file.
  if (variable && is_valid_utf8(variable)) {
    raw = variable;
  } else {
    auto bytes = read_small_file(channel_file_path());
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    raw = std::move(*bytes);
  }
  std::string_view channel = trim_unicode(raw);
  if (channel.empty()) return std::nullopt;
  // The length test limits the case-insensitive match to exactly four letters, so "liv" and
  // "lives" are channels while "LIVE" is not.
  if (channel.size() == 4 && equals_ignoring_ascii_case(channel, "live")) return std::nullopt;
  return std::string(channel);
}

}  // namespace quillet
