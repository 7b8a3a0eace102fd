#include "provision/runtime_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/config.h"
#include "base/paths.h"

namespace quillet {
namespace {

// Copies all of `in` (a regular file) to `out`; errors name the file that
// failed.
Status copy_contents(int in, const Path& source, int out, const Path& target) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("could not read {}: {}", display(source), errno_text(errno));
    if (n == 0) return {};
    if (auto written = write_all(out, {buffer, static_cast<size_t>(n)}); !written)
      return fail("could not write {}: {}", display(target), written.error().message);
  }
}

// Replaces `target` with a copy of `source`, which takes the source's
// permission bits.
Status copy_with_mode(const Path& source, const Path& target) {
  // Opened without waiting, so that a FIFO given as the source is refused.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return fail("could not open {}: {}", display(source), errno_text(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail("could not read {}: {}", display(source), errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("the source path is neither a regular file nor a symlink to a regular file");
  return replace_file_with(target, "new", st.st_mode & 07777,
                           [&](int out) { return copy_contents(in.get(), source, out, target); });
}

}  // namespace

Result<Path> install_runtime_copy(const Path& source) {
  // Settings that cannot be read would stay pointing elsewhere, and must not
  // be written over: nothing is copied then.
  LoadedConfig found = read_config();
  if (found.unreadable) return *found.unreadable;
  const Path target = managed_runtime_path();
  if (auto made = create_dirs(target.parent_path()); !made)
    return fail("could not create {}: {}", display(target.parent_path()), made.error().message);
  if (auto copied = copy_with_mode(source, target); !copied) return copied.error();
  // The change is made to what the file holds once the copy is done: it may
  // have been changed meanwhile (a file that is gone holds nothing to keep).
  if (auto now = read_config_if_changed(found.stamp)) {
    if (now->unreadable) return *now->unreadable;
    if (now->stamp) found = std::move(*now);
  }
  found.config.wexmoor.clear();
  if (auto saved = save_config(found.config, FileChecked::JustNow); !saved) return saved.error();
  return target;
}

}  // namespace quillet
