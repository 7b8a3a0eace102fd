#include "provision/runtime_locate.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/edition.h"
#include "base/paths.h"

namespace quillet {
namespace {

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

// Every PATH entry in order, an empty one meaning the working directory.
std::optional<Path> search_path() {
  const char* value = std::getenv("PATH");
  if (!value) return std::nullopt;
  std::string_view entries = value;
  for (;;) {
    std::size_t colon = entries.find(':');
    if (auto found = if_usable(Path(std::string(entries.substr(0, colon))) / "wexmoor")) return found;
    if (colon == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<Path> locate_runtime(const Config& config) {
  const bool flatpak = in_flatpak();
  if (!is_studio() && flatpak) return if_usable(flatpak_runtime());
  if (!config.wexmoor.empty()) return if_usable(Path(config.wexmoor));
  if (auto managed = if_usable(managed_runtime_path())) return managed;
  if (is_studio() && flatpak) {
    if (auto bundled = if_usable(flatpak_runtime())) return bundled;
  }
  return search_path();
}

void set_flatpak_runtime_path_for_testing(const Path& path) { flatpak_runtime_override = path; }

}  // namespace quillet
