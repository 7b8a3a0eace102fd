// Renders every window and page to PNG files, from fixed fake state, for
// people to look at: quillet_screenshots DIR. Each scene sets up a home of
// its own (an installed build, a failed launch, ...), opens its window in the
// edition it belongs to and saves it as DIR/<scene>.png. Runs under a private
// Xvfb, as the window tests do.
//
// The pictures show paths in the home, so the homes are where a user's is:
// /home/you, on an empty file system mounted over /home in a mount namespace
// of this process's own (inside a user namespace, so that no privilege is
// needed). Nothing outside the process and its children sees it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/file_io.h"
#include "support/lib/crash_report.h"
#include "support/ui/display.h"
#include "support/ui/harness.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/test_env.h"

namespace {

using quillet::Status;

Status write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return quillet::fail("could not open {}: {}", path, quillet::errno_text(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  ::close(fd);
  if (!written) return quillet::fail("could not write {}: {}", path, quillet::errno_text(err));
  return {};
}

// A /home of this process's own, on an empty file system, that shows every
// folder and link of the real one but `own`, which is left for the pictures'
// homes. The user namespace maps our own ids only, so what is made there is
// ours. Runs before any thread starts, as unshare asks.
Status private_home_mount(const std::string& own) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return quillet::fail("could not make a mount namespace: {}", quillet::errno_text(errno));
  if (Status denied = write_proc_file("/proc/self/setgroups", "deny"); !denied) return denied;
  if (Status mapped = write_proc_file("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)); !mapped) return mapped;
  if (Status mapped = write_proc_file("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)); !mapped) return mapped;
  // Our mounts stay ours: none of them reaches the namespace we came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return quillet::fail("could not make the mounts private: {}", quillet::errno_text(errno));

  // The real /home stays reachable through this descriptor once it is covered.
  const int real = ::open("/home", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (real < 0) return quillet::fail("could not open /home: {}", quillet::errno_text(errno));
  const quillet::UniqueFd real_home(real);
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& entry : std::filesystem::directory_iterator("/home", ec)) entries.push_back(entry);
  if (::mount("tmpfs", "/home", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    return quillet::fail("could not mount a file system over /home: {}", quillet::errno_text(errno));
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename();
    const quillet::Path place = quillet::Path("/home") / name;
    if (name == own) continue;
    if (entry.is_symlink(ec)) {
      std::filesystem::create_symlink(std::filesystem::read_symlink(entry.path(), ec), place, ec);
    } else if (entry.is_directory(ec)) {
      // Through the descriptor: the path itself now names the empty folder.
      const std::string source = fmt::format("/proc/self/fd/{}/{}", real_home.get(), name);
      if (::mkdir(place.c_str(), 0755) != 0 ||
          ::mount(source.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return quillet::fail("could not keep {} in view: {}", quillet::display(place), quillet::errno_text(errno));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet_screenshots DIR\n");
    return 2;
  }
  quillet::testing::report_crashes();
  const quillet::Path dir = argv[1];
  std::filesystem::create_directories(dir);
  if (Status home = private_home_mount("you"); !home) {
    std::fprintf(stderr, "quillet_screenshots: %s; the pictures need a home at /home/you\n",
                 home.error().message.c_str());
    return 1;
  }
  quillet::testing::ScopedHome::place_homes_at("/home/you");
  quillet::testing::ui::use_private_display_settings();
  if (quillet::testing::ui::start_private_display() < 0) {
    std::fprintf(stderr, "quillet_screenshots: could not start Xvfb\n");
    return 1;
  }
  quillet::testing::ui::start_toolkit(argv[0]);
  int failed = 0;
  for (const auto& scene : quillet::testing::ui::all_scenes()) {
    quillet::testing::ScopedEdition edition(scene.edition);
    auto saved = scene.render(dir / (scene.name + ".png"));
    if (saved) {
      std::printf("%s.png\n", scene.name.c_str());
    } else {
      std::fprintf(stderr, "quillet_screenshots: %s: %s\n", scene.name.c_str(), saved.error().message.c_str());
      ++failed;
    }
  }
  quillet::testing::ui::stop_private_display();
  return failed ? 1 : 0;
}
