/*
 * Tests the machine checks against prepared trees: a PCI tree under a temporary root, manifests
 * placed case by case, PATH and the working directory switched for the gpu-mode hint, and a
 * temporary home for mpvpaper's pause list. A process named mpvpaper stays alive during the
 * wallpaper tests. The last test forks a child that bind-mounts fixtures over the real paths and
 * reports through a pipe, or asks to be skipped.
 */
#include "launch/machine.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "base/paths.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

const Notice kNvidiaNotice = {
    "NVIDIA's Vulkan driver was not found",
    "\"NVIDIA only\" is on, but there is no NVIDIA Vulkan driver; Vulkan picks a GPU by itself."};
const Notice kWallpaperNotice = {
    "Video wallpaper pause set up",
    "mpvpaper reads its pause list when it starts; restart the wallpaper once for it to pause during games."};

// A PCI device below `devices`: its class file (none when null) and the
// target of its driver link (none when null).
void add_device(const Path& devices, const std::string& name, const char* class_code, const char* driver) {
  const Path dir = devices / name;
  std::filesystem::create_directories(dir);
  if (class_code) write_text(dir / "class", class_code);
  // The link target is only a string and need not exist; vfio_bound_gpus compares only its last
  // component.
  if (driver) std::filesystem::create_symlink(driver, dir / "driver");
}

// Two display devices on vfio-pci, and several that must not be named.
Path make_pci_tree(const Path& devices) {
  add_device(devices, "0000:01:00.0", "0x030000\n", "../../../bus/pci/drivers/vfio-pci");
  add_device(devices, "0000:02:00.0", "0x030200\n", "../../../bus/pci/drivers/nvidia");
  add_device(devices, "0000:03:00.0", "0x020000\n", "../../../bus/pci/drivers/vfio-pci");  // network card
  add_device(devices, "0000:04:00.0", "0x030000\n", nullptr);                             // no driver
  // Whitespace around the class and a target with no slash still qualify, so this device is
  // listed.
  add_device(devices, "0000:05:00.0", " 0x038000 ", "vfio-pci");
  add_device(devices, "0000:06:00.0", nullptr, "../vfio-pci");                            // no class
  // A driver name that only starts with vfio-pci is no match.
  add_device(devices, "0000:07:00.0", "0x030000", "../../drivers/vfio-pci-extra");
  return devices;
}

// The vfio-bound display devices in listing order, as the system lists them.
std::vector<std::string> expected_gpus(const Path& devices) {
  std::vector<std::string> names;
  // Order comes from the filesystem itself, since directory_iterator promises none and
  // vfio_bound_gpus keeps the order it meets.
  for (const auto& entry : std::filesystem::directory_iterator(devices)) {
    std::string name = entry.path().filename();
    if (name == "0000:01:00.0" || name == "0000:05:00.0") names.push_back(name);
  }
  return names;
}

TEST(Machine, VfioBoundDisplayDevicesAreNamed) {
  TempDir root;
  const Path devices = make_pci_tree(root / "sys/bus/pci/devices");
  EXPECT_EQ(vfio_bound_gpus(root.path()), expected_gpus(devices));

  // A root without sys/bus/pci/devices makes the iterator fail, which returns the empty list.
  TempDir empty;
  EXPECT_TRUE(vfio_bound_gpus(empty.path()).empty());  // nothing to list
}

TEST(Machine, TheFirstNvidiaManifestThatIsARegularFileIsFound) {
  // files become regular files at those paths, dirs directories; found is the expected path
  // relative to the root, or none.
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::optional<std::string> found;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{"usr/local/share/vulkan/icd.d/nvidia_icd.json"}, {}, "usr/local/share/vulkan/icd.d/nvidia_icd.json"},
      {{"etc/vulkan/icd.d/nvidia_icd.json", "usr/share/vulkan/icd.d/nvidia_icd.json"}, {},
       "usr/share/vulkan/icd.d/nvidia_icd.json"},
      {{"usr/share/vulkan/icd.d/nvidia_icd.json", "usr/share/vulkan/icd.d/nvidia_icd.x86_64.json"}, {},
       "usr/share/vulkan/icd.d/nvidia_icd.x86_64.json"},
      {{"etc/vulkan/icd.d/nvidia_icd.json"}, {"usr/share/vulkan/icd.d/nvidia_icd.json"},
       "etc/vulkan/icd.d/nvidia_icd.json"},
  };
  // Each case gets a fresh root; the earliest path in kNvidiaManifests wins, e.g. the x86_64 file
  // over nvidia_icd.json, and a directory at an earlier path is passed over for the etc file.
  for (const Case& c : cases) {
    TempDir root;
    for (const auto& f : c.files) write_text(root / f, "{}");
    for (const auto& d : c.dirs) std::filesystem::create_directories(root / d);
    auto found = find_nvidia_icd(root.path());
    if (c.found) EXPECT_EQ(found, root / *c.found);
    else EXPECT_EQ(found, std::nullopt);
  }

  // A link to a manifest counts; a dangling one does not.
  TempDir root;
  write_text(root / "real.json", "{}");
  std::filesystem::create_directories(root / "usr/share/vulkan/icd.d");
  // The expectation shows the dangling first link is skipped and the link to real.json accepted.
  std::filesystem::create_symlink(root / "missing.json", root / "usr/share/vulkan/icd.d/nvidia_icd.x86_64.json");
  std::filesystem::create_symlink(root / "real.json", root / "usr/share/vulkan/icd.d/nvidia_icd.json");
  EXPECT_EQ(find_nvidia_icd(root.path()), root / "usr/share/vulkan/icd.d/nvidia_icd.json");
}

TEST(Machine, NoticesForVfioAndTheNvidiaDriver) {
  // Four roots: a PCI tree, one holding only a driver manifest, an empty one, and a directory
  // holding gpu-mode for PATH.
  TempDir gpus, drivers, nothing, bin;
  make_pci_tree(gpus / "sys/bus/pci/devices");
  write_text(drivers / "etc/vulkan/icd.d/nvidia_icd.json", "{}");
  write_text(bin / "gpu-mode", "#!/bin/sh\n");  // not executable: still found
  // Joined with ", " in listing order, the format machine_notices uses.
  const std::string names = fmt::format("{}", fmt::join(expected_gpus(gpus / "sys/bus/pci/devices"), ", "));
  const Notice vfio = {"A GPU is attached to a virtual machine",
                       names + " is bound to vfio-pci, so Roblox cannot use it."};
  const Notice vfio_hint = {vfio.title, vfio.text + " Run `gpu-mode host` to bring it back."};

  struct Case {
    const Path* root;
    bool nvidia_only;
    std::optional<std::string> path;
    std::vector<Notice> expected;
  } cases[] = {
      {&nothing.path(), false, "/nowhere", {}},
      {&nothing.path(), true, "/nowhere", {kNvidiaNotice}},
      {&drivers.path(), true, "/nowhere", {}},
      {&gpus.path(), false, "/nowhere", {vfio}},
      {&gpus.path(), true, std::nullopt, {vfio, kNvidiaNotice}},
      {&gpus.path(), true, "/nowhere:" + bin.path().string(), {vfio_hint, kNvidiaNotice}},
      {&gpus.path(), false, "", {vfio}},
  };
  // Only the case with bin in PATH adds the hint; PATH unset, empty or without bin leaves the vfio
  // text bare.
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(machine_notices(c.nvidia_only, false, std::nullopt, *c.root), c.expected)
        << c.root->string() << " " << c.path.value_or("(unset)");
  }

  // An empty PATH entry is the working directory.
  ScopedEnv path("PATH", "/nowhere:");
  // Restored right after the call, before any expectation, so later tests run from the original
  // directory.
  const Path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(bin.path());
  auto notices = machine_notices(false, false, std::nullopt, gpus.path());
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(notices, std::vector<Notice>{vfio_hint});
}

// A process whose command name is "mpvpaper" from the moment it exists: the
// idle stand-in copied under that name, which has said it is ready. (A child
// that was only spawned may still show its parent's name for a moment.)
class Mpvpaper {
 private:
  TempDir dir_;
  // Declared after dir_, so the directory exists before the process and is removed only after the
  // process is gone.
  testing::IdleProcess process_{dir_ / "mpvpaper", {}};
};

TEST(Machine, TheWallpaperPauseListGetsWexmoorOnce) {
  testing::ScopedHome home;
  const Path list = home / ".config/mpvpaper/pauselist";
  const std::optional<Path> wexmoor = Path("/opt/wx/wexmoor-9");
  Mpvpaper mpvpaper;

  // before is the list's content before the call (nullopt: no file), after its content afterwards,
  // notice whether the wallpaper notice is expected.
  struct Case {
    std::optional<std::string> before;
    std::string after;
    bool notice;
  } cases[] = {
      {std::nullopt, "wexmoor-9\n", true},
      {"", "wexmoor-9\n", true},
      {"mpv\nfirefox\n\n\n  \n", "mpv\nfirefox\nwexmoor-9\n", true},
      {"  mpv", "  mpv\nwexmoor-9\n", true},
      {" \n\n", "wexmoor-9\n", true},
      {"wexmoor-9x\n", "wexmoor-9x\nwexmoor-9\n", true},
      {"steam wexmoor-9 obs\n\n", "steam wexmoor-9 obs\n\n", false},
      {"a\twexmoor-9", "a\twexmoor-9", false},
      {"caf\xe9\n", "caf\xe9\n", false},  // not text: left as it is
  };
  // Removing .config each time lets the nullopt case show that the check creates the missing
  // directories itself.
  for (const Case& c : cases) {
    std::filesystem::remove_all(home / ".config");
    if (c.before) write_text(list, *c.before);
    // A root of /nonexistent keeps the vfio check silent and nvidia_only is off, so only the
    // wallpaper notice can appear.
    auto notices = machine_notices(false, true, wexmoor, "/nonexistent");
    EXPECT_EQ(notices, c.notice ? std::vector<Notice>{kWallpaperNotice} : std::vector<Notice>{})
        << c.before.value_or("(none)");
    EXPECT_EQ(read_text(list), c.after) << c.before.value_or("(none)");
    // Once there, the name is not added again.
    EXPECT_TRUE(machine_notices(false, true, wexmoor, "/nonexistent").empty());
    EXPECT_EQ(read_text(list), c.after);
  }
}

TEST(Machine, ThePauseListIsLeftAloneWhenThereIsNothingToDo) {
  testing::ScopedHome home;
  const Path list = home / ".config/mpvpaper/pauselist";
  const std::optional<Path> wexmoor = Path("/opt/wx/wexmoor");

  Mpvpaper mpvpaper;
  // Each call lacks one condition: pause_wallpaper off, no Wexmoor path, or a path whose file name
  // is empty.
  EXPECT_TRUE(machine_notices(false, false, wexmoor, "/nonexistent").empty());
  EXPECT_TRUE(machine_notices(false, true, std::nullopt, "/nonexistent").empty());
  EXPECT_TRUE(machine_notices(false, true, Path("/"), "/nonexistent").empty());
  EXPECT_FALSE(std::filesystem::exists(home / ".config"));

  // An empty info file is enough for the next call to count as inside Flatpak.
  write_text(home / "flatpak-info", "");
  set_flatpak_info_path_for_testing(home / "flatpak-info");
  auto inside = machine_notices(false, true, wexmoor, "/nonexistent");
  set_flatpak_info_path_for_testing({});
  EXPECT_TRUE(inside.empty());
  EXPECT_FALSE(std::filesystem::exists(home / ".config"));

  // A pause list that cannot be written gives no notice.
  write_text(home / ".config/mpvpaper", "a file where the directory belongs");
  EXPECT_TRUE(machine_notices(false, true, wexmoor, "/nonexistent").empty());

  // Nor does one that is not a regular file: it is neither waited on nor
  // replaced.
  std::filesystem::remove(home / ".config/mpvpaper");
  std::filesystem::create_directories(list.parent_path());
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  EXPECT_TRUE(machine_notices(false, true, wexmoor, "/nonexistent").empty());
  EXPECT_TRUE(std::filesystem::is_fifo(list));
}

// The real system paths, read through a private mount namespace in which a
// prepared PCI tree and driver directory are mounted over the real ones.
TEST(Machine, RealSystemPathsInAPrivateMountNamespace) {
  TempDir fixture;
  make_pci_tree(fixture / "devices");
  write_text(fixture / "icd/nvidia_icd.json", "{}");
  const std::vector<std::string> gpus = expected_gpus(fixture / "devices");

  // The child's findings come back through this pipe, since its mounts are invisible to the
  // parent.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Every exit from the child goes through say, which writes one message and leaves with _exit,
    // so no test-framework cleanup runs in the fork.
    auto say = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    // unshare needs privileges many machines lack; its failure becomes a skip rather than a
    // failure.
    if (::unshare(CLONE_NEWNS) != 0) say("skip: unshare: " + errno_text(errno));
    // Making every mount private keeps the bind mounts below from propagating back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("skip: private: " + errno_text(errno));
    // Both mount points must exist and neither usr/share manifest may, or the etc manifest would
    // not be the first one found.
    if (!std::filesystem::is_directory("/sys/bus/pci/devices") || !std::filesystem::is_directory("/etc/vulkan/icd.d") ||
        std::filesystem::exists("/usr/share/vulkan/icd.d/nvidia_icd.x86_64.json") ||
        std::filesystem::exists("/usr/share/vulkan/icd.d/nvidia_icd.json"))
      say("skip: this machine's directories do not suit the test");
    // Bind mounts hide the real device tree and driver directory inside this namespace only.
    if (::mount((fixture / "devices").c_str(), "/sys/bus/pci/devices", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((fixture / "icd").c_str(), "/etc/vulkan/icd.d", nullptr, MS_BIND, nullptr) != 0)
      say("skip: bind mount: " + errno_text(errno));
    // GPU names, the manifest found (or "none") and the notice count with nvidia_only on; with the
    // manifest present the count is 1, the vfio notice alone.
    std::string report = fmt::format("{}|{}|{}", fmt::join(vfio_bound_gpus(), ","),
                                     find_nvidia_icd().value_or("none").string(),
                                     machine_notices(true, false, std::nullopt).size());
    say(report);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  // Reads until end of file, which comes once the child exits, since the parent has closed its own
  // write end.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A skip message means the machine could not host the test, not that a check failed.
  if (report.starts_with("skip: ")) GTEST_SKIP() << report;
  EXPECT_EQ(report, fmt::format("{}|/etc/vulkan/icd.d/nvidia_icd.json|1", fmt::join(gpus, ",")));
}

}  // namespace
}  // namespace quillet
