#pragma once
// The edition's directories (XDG base directories joined with the edition's
// word) and the fixed paths below them. Every call reads the environment
// afresh and touches nothing on disk, except in_flatpak, which looks at one
// file.

#include <functional>
#include <optional>
#include <string_view>

#include "base/file_io.h"

namespace quillet {

// The variable's value when set, non-empty and absolute; else HOME joined with
// the fallback (HOME taken as it is); else "/" joined with the fallback.
Path xdg_base_dir(const char* variable, std::string_view fallback);

Path data_dir();
Path config_dir();
Path cache_dir();
Path state_dir();

Path versions_dir();
Path version_dir(std::string_view name);
Path installed_json_path();
Path app_bundle_path(std::string_view upload);
Path prefix_dir();
Path managed_runtime_path();
Path config_path();
Path logs_dir();
Path prefix_home_dir();
Path studio_plugins_dir();

// The temporary directory: TMPDIR when set, else "/tmp".
Path temp_dir();
// Where per-session sockets and files go: XDG_RUNTIME_DIR when set (taken as
// it is, even empty), else temp_dir(). The latter is shared with other users.
Path runtime_dir();

// The first `dir/name` that `accept` takes, for PATH's directories in order
// (an empty entry meaning the working directory); nothing when PATH is unset.
std::optional<Path> find_in_path(std::string_view name, const std::function<bool(const Path&)>& accept);

// The first regular file called `name` in PATH's directories; execute bits
// are not asked for.
std::optional<Path> regular_file_in_path(std::string_view name);

// True when "/.flatpak-info" is a regular file (links followed).
bool in_flatpak();
// Tests point the check at another file; an empty path restores the default.
void set_flatpak_info_path_for_testing(const Path& path);

}  // namespace quillet
