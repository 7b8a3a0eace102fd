/*
 * Reads FreeBSD's process table and each process's arguments through the kern.proc sysctls,
 * handing the bytes to freebsd_records for decoding, and asks sysctl for the running executable's
 * path.
 */
#include <sys/types.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/freebsd_records.h"
#include "platform/process_table.h"

namespace quillet {
namespace {

// sysctl_read: the data of a four-part name, or nothing.
std::optional<std::string> sysctl_read(const int (&name)[4]) {
  return freebsd::read_growing([&](void* buffer, std::size_t* size) {
    // sysctl reports failure through errno; read_growing expects that errno value returned, and 0
    // on success.
    return ::sysctl(name, 4, buffer, size, nullptr, 0) == 0 ? 0 : errno;
  });
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::optional<std::string> table = sysctl_read({CTL_KERN, KERN_PROC, KERN_PROC_PROC, 0});
  if (!table) return {};
  return freebsd::build_process_list(*table, [](std::int32_t pid) {
    return sysctl_read({CTL_KERN, KERN_PROC, KERN_PROC_ARGS, pid});
  });
}

Result<Path> running_executable_path() {
  // The process id -1 names the calling process.
  int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  char buffer[PATH_MAX];
  std::size_t size = sizeof buffer;
  if (::sysctl(name, 4, buffer, &size, nullptr, 0) != 0) return system_error(errno);
  // The length counts the final NUL.
  return Path(std::string(buffer, size > 0 ? size - 1 : 0));
}

}  // namespace quillet
