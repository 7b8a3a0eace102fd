#pragma once
// The machine checks: conditions that make Roblox run badly or not at all (a
// GPU handed to a virtual machine, "NVIDIA only" without NVIDIA's Vulkan
// driver, a video wallpaper that keeps playing during games), each found one
// becoming a Notice. The wallpaper check also mends what it finds by adding
// Wexmoor to mpvpaper's pause list.
//
// The system paths are read below `root` ("/" outside tests).

#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace quillet {

struct Notice {
  std::string title;
  std::string text;

  bool operator==(const Notice&) const = default;
};

// The PCI devices of display class (0x03...) whose driver is vfio-pci, by
// directory name, in listing order.
std::vector<std::string> vfio_bound_gpus(const Path& root = "/");

// The first of NVIDIA's Vulkan driver manifests that is a regular file.
std::optional<Path> find_nvidia_icd(const Path& root = "/");

// The checks in order: GPUs bound to vfio-pci, the NVIDIA driver when
// `nvidia_only` is on, and (outside Flatpak, with `pause_wallpaper` on and a
// Wexmoor path given) the mpvpaper pause list, which gets Wexmoor's file name
// added when mpvpaper runs and the name is not there yet.
std::vector<Notice> machine_notices(bool nvidia_only, bool pause_wallpaper,
                                    const std::optional<Path>& wexmoor, const Path& root = "/");

}  // namespace quillet
