#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/config.h"
#include "base/paths.h"
#include "cli/cli.h"

namespace quillet {
namespace {

// Copies `source` (a regular file, or a link to one) to `target`, creating or
// truncating it with the source's permission bits.
Status copy_with_mode(const Path& source, const Path& target) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("the source path is neither a regular file nor a symlink to a regular file");
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return system_error(errno);
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return system_error(err);
  }
  Status result;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = system_error(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = system_error(errno);
        break;
      }
      done += w;
    }
    if (!result) break;
  }
  // An existing file keeps its old mode through O_TRUNC; set the source's.
  if (result && ::fchmod(out, st.st_mode & 07777) != 0) result = system_error(errno);
  ::close(in);
  ::close(out);
  return result;
}

Status install(const Path& source, const Path& target) {
  if (auto s = create_dirs(target.parent_path()); !s) return s;
  Path temporary = target;
  temporary += ".new";
  if (auto s = copy_with_mode(source, temporary); !s) return s;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return system_error(errno);
  Config config = load_config();
  config.wexmoor.clear();
  return save_config(config);
}

}  // namespace

int install_runtime_binary(const std::optional<std::string>& path) {
  if (!path) return print_usage();
  const Path target = managed_runtime_path();
  if (auto s = install(*path, target); !s) {
    fmt::print(stderr, "{}: {}\n", program_name(), s.error());
    return 1;
  }
  fmt::print(stderr, "Wexmoor installed at {}\n", display(target));
  return 0;
}

}  // namespace quillet
