/*
 * Lists processes by walking the numeric entries of /proc and reading each one's cmdline and comm
 * files, and finds the running executable through the /proc/self/exe link.
 */
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/process_table.h"

namespace quillet {
namespace {

std::optional<std::int32_t> pid_of(const char* name) {
  // A first character from 1 to 9 rejects self, the dot entries, leading zeros and signs before
  // strtol runs.
  if (*name < '1' || *name > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(name, &end, 10);
  // The whole name must be digits, without overflow, and fit in 32 bits.
  if (*end != '\0' || errno != 0 || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (struct dirent* entry = ::readdir(proc)) {
    std::optional<std::int32_t> pid = pid_of(entry->d_name);
    if (!pid) continue;
    Path dir = Path("/proc") / entry->d_name;
    // A process that ended, or whose arguments we may not read, is left out.
    auto cmdline = read_file(dir / "cmdline");
    if (!cmdline) continue;
    auto comm_file = read_file(dir / "comm");
    // An unreadable comm leaves an empty command name; the process is still listed.
    std::string comm = comm_file ? std::move(*comm_file) : std::string();
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // comm ends in a newline; the name is also cut at a NUL and at 20 bytes.
    comm = comm.substr(0, std::min(comm.find('\0'), std::size_t{20}));
    out.push_back(ProcessEntry{lossy_utf8(comm), split_arguments(*cmdline), *pid});
  }
  ::closedir(proc);
  return out;
}

Result<Path> running_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return system_error(errno);
    // readlink adds no NUL, and a result that fills the buffer may be cut short, so the buffer
    // doubles (256, 512, and so on) until the link fits with room to spare.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return Path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillet
