#pragma once
// The installed Roblox build of the edition and the release channel.
//
// installed.json in data_dir names the current build; the build itself is the
// directory versions/<upload>. The record only counts when that build is
// really unpacked. The release channel comes from QUILLET_CHANNEL or the
// `channel` file in config_dir and is read afresh at every call.

#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// One installed client build. Two builds are the same when their uploads are.
struct Build {
  std::string version;  // display version, never parsed
  std::string upload;   // upload identifier; names the download and versions/<upload>

  bool operator==(const Build&) const = default;
};

// The client-settings service's answer.
struct VersionAnswer {
  std::string version;
  std::string clientVersionUpload;

  bool operator==(const VersionAnswer&) const = default;
};

inline Build build_from_answer(const VersionAnswer& answer) {
  return Build{answer.version, answer.clientVersionUpload};
}

// True when `name` can stand as one entry of a directory: not empty, not "."
// or "..", and without "/" or NUL. Uploads become file and directory names, so
// every upload read from outside passes this test before it is used.
bool is_plain_file_name(std::string_view name);

// Parses a version answer: an object with the text members "version" and
// "clientVersionUpload" in any order (others skipped), or a two-element
// array. Errors are the JSON reader's, e.g. "missing field `version` at line 1
// column 2"; callers prefix "json: ". The upload is not checked here.
Result<VersionAnswer> parse_version_answer(std::string_view bytes);

// installed.json's content. parse fails on anything odd (also on an upload
// that is not a plain file name); serialize gives the exact four-line form
// without a final newline.
Result<Build> parse_installed_build(std::string_view bytes);
std::string serialize_installed_build(const Build& build);

// The current build, or nothing when installed.json is missing, unreadable,
// malformed, names an upload that is not a plain file name, or names a build
// that is not unpacked. Never reports an error.
std::optional<Build> read_installed_build();

// Creates data_dir and replaces installed.json (replace_file): a reader sees
// the old record or the new one. Errors name the directory or the file.
Status write_installed_build(const Build& build);

// True when the installed app's executable of `upload` is a regular file
// (links followed). False for any error and for an upload that is not a plain
// file name.
bool is_unpacked(std::string_view upload);

// Per-edition names of the client.
std::string_view client_type();         // "MacPlayer" / "MacStudio"
std::string_view archive_name();        // "RobloxPlayer.zip" / "RobloxStudioApp.zip"
std::string_view archive_app_name();    // "RobloxPlayer.app" / "RobloxStudio.app"
std::string_view installed_app_name();  // "Roblox.app" / "RobloxStudio.app"
std::string_view executable_name();     // "RobloxPlayer" / "RobloxStudio"

// app_bundle_path(upload)/Contents/MacOS/<executable_name>.
Path client_executable_path(std::string_view upload);

// config_dir/channel.
Path channel_file_path();

// The channel to follow, or nothing for Roblox's default channel ("live").
std::optional<std::string> release_channel();

}  // namespace quillet
