/*
 * Finds machine conditions that hurt the client and turns each into a Notice. vfio_bound_gpus
 * walks the PCI device tree under root, keeping display-class devices whose driver link ends in
 * vfio-pci, and find_nvidia_icd probes a fixed list of manifest paths in order. machine_notices
 * runs the checks in a fixed order; the wallpaper check edits mpvpaper's pause list under HOME and
 * adds its notice only when that write succeeds.
 */
#include "launch/machine.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "platform/process_table.h"

namespace quillet {
namespace {

constexpr const char* kNvidiaManifests[] = {
    "usr/share/vulkan/icd.d/nvidia_icd.x86_64.json",
    "usr/share/vulkan/icd.d/nvidia_icd.json",
    "etc/vulkan/icd.d/nvidia_icd.json",
    "usr/local/share/vulkan/icd.d/nvidia_icd.json",
};

std::string read_text_or_empty(const Path& path) {
  auto bytes = read_small_file(path);
  // Unreadable or non-UTF-8 files read as empty, so the class check below simply fails for them.
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// Starts at PATH_MAX and doubles while readlink fills the whole buffer, since a full buffer may
// hold a cut-off target; a 4096-byte result retries with 8192.
std::optional<std::string> read_link(const Path& path) {
  std::string target(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The last component of a link target ("../../drivers/vfio-pci").
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // With trailing slashes gone, "../drivers/vfio-pci/" gives "vfio-pci"; a path with no slash
  // comes back whole.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}


bool mpvpaper_runs() {
  for (const ProcessEntry& process : list_processes())
    if (process.command == "mpvpaper") return true;
  return false;
}

// Adds `name` to mpvpaper's pause list; true when the list was written.
bool add_to_pause_list(const std::string& name) {
  const char* home = std::getenv("HOME");
  const Path list = Path(home ? home : "/") / ".config/mpvpaper/pauselist";
  int err = 0;
  std::string old;
  // A missing list (ENOENT) starts empty; any other read failure gives up without writing.
  if (auto bytes = read_small_file(list, &err)) {
    // A list we cannot read as text is left as it is rather than replaced.
    if (!is_valid_utf8(*bytes)) return false;
    old = std::move(*bytes);
  } else if (err != ENOENT) {
    return false;
  }
  // Any whitespace-separated word equal to the name counts as present, so "steam wexmoor-9 obs" is
  // left alone while "wexmoor-9x" does not match.
  for (std::string_view word : split_unicode_whitespace(old))
    if (word == name) return false;
  // Trailing whitespace and blank lines go before the name is appended on its own line: "mpv\n\n"
  // becomes "mpv\nwexmoor-9\n".
  std::string content(trim_unicode_end(old));
  if (!content.empty()) content += '\n';
  content += name;
  content += '\n';
  if (!create_dirs(list.parent_path())) return false;
  return write_file(list, content).ok();
}

}  // namespace

std::vector<std::string> vfio_bound_gpus(const Path& root) {
  std::vector<std::string> gpus;
  std::error_code ec;
  std::filesystem::directory_iterator it(root / "sys/bus/pci/devices", ec);
  if (ec) return gpus;
  // An iteration error ends the listing and keeps what was found so far.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const Path device = it->path();
    std::string class_code(trim_unicode(read_text_or_empty(device / "class")));
    // The trimmed class must start with 0x03, PCI's display-controller class, so " 0x038000 "
    // qualifies.
    if (!class_code.starts_with("0x03")) continue;
    auto driver = read_link(device / "driver");
    if (!driver || last_component(*driver) != "vfio-pci") continue;
    gpus.push_back(lossy_utf8(device.filename().native()));
  }
  return gpus;
}

std::optional<Path> find_nvidia_icd(const Path& root) {
  for (const char* manifest : kNvidiaManifests) {
    Path path = root / manifest;
    if (quillet::is_regular_file(path)) return path;
  }
  return std::nullopt;
}

std::vector<Notice> machine_notices(bool nvidia_only, bool pause_wallpaper,
                                    const std::optional<Path>& wexmoor, const Path& root) {
  std::vector<Notice> notices;

  if (auto gpus = vfio_bound_gpus(root); !gpus.empty()) {
    // The hint is added only when a regular file named gpu-mode is found through PATH.
    const char* hint = regular_file_in_path("gpu-mode") ? " Run `gpu-mode host` to bring it back." : "";
    notices.push_back({"A GPU is attached to a virtual machine",
                       fmt::format("{} is bound to vfio-pci, so Roblox cannot use it.{}",
                                   fmt::join(gpus, ", "), hint)});
  }

  if (nvidia_only && !find_nvidia_icd(root)) {
    notices.push_back({"NVIDIA's Vulkan driver was not found",
                       "\"NVIDIA only\" is on, but there is no NVIDIA Vulkan driver; Vulkan picks a GPU "
                       "by itself."});
  }

  // Only asked when there is something to do with the answer.
  if (pause_wallpaper && wexmoor && !in_flatpak() && mpvpaper_runs()) {
    const std::string name = wexmoor->filename().native();
    // Empty, "." and ".." file names, as a path of "/" gives, are never written to the list.
    if (!name.empty() && name != "." && name != ".." && add_to_pause_list(lossy_utf8(name))) {
      notices.push_back({"Video wallpaper pause set up",
                         "mpvpaper reads its pause list when it starts; restart the wallpaper once for "
                         "it to pause during games."});
    }
  }
  return notices;
}

}  // namespace quillet
