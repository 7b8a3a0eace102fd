#include "provision/runtime_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/config.h"
#include "base/paths.h"

namespace quillet {
namespace {

// Copies `source` to `target`, creating or truncating it with the source's
// permission bits.
Status copy_with_mode(const Path& source, const Path& target) {
  // Opened without waiting, so that a FIFO given as the source is refused.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return system_error(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return fail("the source path is neither a regular file nor a symlink to a regular file");
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out.valid()) return system_error(errno);
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    if (auto written = write_all(out.get(), {buffer, static_cast<size_t>(n)}); !written) return written;
  }
  // An existing file keeps its old mode through O_TRUNC; set the source's.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return system_error(errno);
  return {};
}

}  // namespace

Result<Path> install_runtime_copy(const Path& source) {
  // Settings that cannot be read would stay pointing elsewhere, and must not
  // be written over: nothing is copied then.
  auto config = reload_settings_strict();
  if (!config) return config.error();
  const Path target = managed_runtime_path();
  if (auto made = create_dirs(target.parent_path()); !made) return made.error();
  Path temporary = target;
  temporary += ".new";
  if (auto copied = copy_with_mode(source, temporary); !copied) return copied.error();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return system_error(errno);
  config->wexmoor.clear();
  if (auto saved = save_config(*config); !saved) return saved.error();
  return target;
}

}  // namespace quillet
