#include "session/region_badge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/paths.h"

namespace quillet {

std::atomic<uint64_t> badge_generation{0};

namespace {

// Badge threads and the session loop write the same two names; one writer at
// a time keeps a reader from ever seeing a half-written image.
std::mutex badge_write_mutex;

// Creates `path` as a new file of ours: whatever sits under that name (a stale
// sibling, or a link someone planted in a shared directory) is removed first
// and never opened.
int create_fresh(const Path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Path region_badge_path() { return runtime_dir() / "quillet-server-region.pam"; }

Path region_badge_part_path() { return runtime_dir() / "quillet-server-region.part"; }

void write_region_badge(std::optional<std::string_view> image) {
  std::lock_guard lock(badge_write_mutex);
  Path target = region_badge_path();
  Path part = region_badge_part_path();
  int fd = create_fresh(part);
  if (fd < 0) return;
  bool written = write_all(fd, image.value_or(std::string_view{}));
  if (::close(fd) != 0) written = false;
  // rename() replaces whatever entry holds the target name, a link included,
  // without following it.
  if (written) ::rename(part.c_str(), target.c_str());
}

}  // namespace quillet
