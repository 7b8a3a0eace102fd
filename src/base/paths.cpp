/*
 * Builds the program's paths from environment variables, touching the disk only for the Flatpak
 * check. Each base directory goes through xdg_base_dir and then edition_dir, which appends
 * program_name(), so every fixed path below data_dir, config_dir, cache_dir or state_dir follows
 * the edition. The prefix home takes its last component from USER only when that is a plain UTF-8
 * file name. PATH lookups walk the colon-separated entries in order and let the caller's predicate
 * choose. The one piece of shared state is flatpak_info_override, which only the testing hook
 * sets.
 */
#include "base/paths.h"

#include <cstdlib>
#include <string>

#include "base/edition.h"
#include "base/text.h"

namespace quillet {
namespace {

// The program name is the last component, so each edition gets its own tree, for example
// ".local/share/quillet" beside ".local/share/quillet-studio".
Path edition_dir(const char* variable, std::string_view fallback) {
  return xdg_base_dir(variable, fallback) / std::string(program_name());
}

// Empty means the default "/.flatpak-info" is checked.
Path flatpak_info_override;

}  // namespace

Path xdg_base_dir(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  // Only an absolute value counts; an empty or relative one such as "data" falls through to HOME.
  if (value && value[0] == '/') return Path(value);
  // HOME is not checked, so an empty HOME gives a relative result such as ".cache".
  if (const char* home = std::getenv("HOME")) return Path(home) / std::string(fallback);
  return Path("/") / std::string(fallback);
}

Path data_dir() { return edition_dir("XDG_DATA_HOME", ".local/share"); }
Path config_dir() { return edition_dir("XDG_CONFIG_HOME", ".config"); }
Path cache_dir() { return edition_dir("XDG_CACHE_HOME", ".cache"); }
Path state_dir() { return edition_dir("XDG_STATE_HOME", ".local/state"); }

Path versions_dir() { return data_dir() / "versions"; }
Path version_dir(std::string_view name) { return versions_dir() / std::string(name); }
Path installed_json_path() { return data_dir() / "installed.json"; }
Path app_bundle_path(std::string_view upload) {
  // The bundle's file name follows the edition, the same way program_name() does for the
  // directories.
  return version_dir(upload) / (is_studio() ? "RobloxStudio.app" : "Roblox.app");
}
Path prefix_dir() { return data_dir() / "prefix"; }
Path managed_runtime_path() { return data_dir() / "wexmoor" / "wexmoor"; }
Path config_path() { return config_dir() / "config.json"; }
Path logs_dir() { return state_dir() / "logs"; }

Path prefix_home_dir() {
  // Only a plain file name may name the home: anything else ("", ".", "..",
  // a path) would leave root/Users or put the home somewhere else entirely.
  // (An environment value cannot hold a NUL.)
  const char* user = std::getenv("USER");
  std::string_view name = user ? user : "";
  bool plain = !name.empty() && name != "." && name != ".." &&
               name.find('/') == std::string_view::npos;
  // A name that passes the plain test but is not valid UTF-8 also falls back to "user". Only exact
  // "." and ".." are refused, so "..alex" is kept.
  return prefix_dir() / "root/Users" / (plain && is_valid_utf8(name) ? std::string(name) : "user");
}

Path studio_plugins_dir() { return prefix_home_dir() / "Documents" / "Roblox/Plugins"; }

Path temp_dir() {
  const char* value = std::getenv("TMPDIR");
  return Path(value ? value : "/tmp");
}

Path runtime_dir() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) return Path(value);
  return temp_dir();
}

std::optional<Path> find_in_path(std::string_view name, const std::function<bool(const Path&)>& accept) {
  const char* value = std::getenv("PATH");
  if (!value) return std::nullopt;
  std::string_view entries = value;
  for (;;) {
    size_t colon = entries.find(':');
    // On the last entry colon is npos and substr takes the rest of the string. For PATH "/a::/b"
    // the candidates are /a/name, name and /b/name.
    Path candidate = Path(std::string(entries.substr(0, colon))) / std::string(name);
    if (accept(candidate)) return candidate;
    // Tested after accept, so the final entry, which has no colon, is still tried.
    if (colon == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(colon + 1);
  }
}

std::optional<Path> regular_file_in_path(std::string_view name) {
  return find_in_path(name, [](const Path& candidate) { return quillet::is_regular_file(candidate); });
}

bool in_flatpak() {
  // The check targets the override only when one is set.
  return quillet::is_regular_file(flatpak_info_override.empty() ? Path("/.flatpak-info")
                                                       : flatpak_info_override);
}

void set_flatpak_info_path_for_testing(const Path& path) { flatpak_info_override = path; }

}  // namespace quillet
