/*
 * Returns the first Wexmoor candidate that is a regular file, trying candidates in an order set by
 * the edition and by whether a Flatpak is detected.
 */
#include "provision/runtime_locate.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/edition.h"
#include "base/paths.h"

namespace quillet {
namespace {

// Empty means the fixed Flatpak path; only tests set it.
Path flatpak_runtime_override;

Path flatpak_runtime() {
  return flatpak_runtime_override.empty() ? Path(kFlatpakRuntimePath) : flatpak_runtime_override;
}

std::optional<Path> if_usable(const Path& path) {
  // stat() would see only the part before a NUL byte.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  if (quillet::is_regular_file(path)) return path;
  return std::nullopt;
}


}  // namespace

std::optional<Path> locate_runtime(const Config& config) {
  const bool flatpak = in_flatpak();
  // Player in a Flatpak never looks elsewhere.
  if (!is_studio() && flatpak) return if_usable(flatpak_runtime());
  // A configured path is final: when unusable, nothing later is tried.
  if (!config.wexmoor.empty()) return if_usable(Path(config.wexmoor));
  if (auto managed = if_usable(managed_runtime_path())) return managed;
  if (is_studio() && flatpak) {
    if (auto bundled = if_usable(flatpak_runtime())) return bundled;
  }
  return regular_file_in_path("wexmoor");
}

void set_flatpak_runtime_path_for_testing(const Path& path) { flatpak_runtime_override = path; }

}  // namespace quillet
