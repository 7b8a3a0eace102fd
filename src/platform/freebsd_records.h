#pragma once
// FreeBSD's process table as the kern.proc sysctls return it, decoded from
// plain bytes so that the decoding is the same (and tested) everywhere. The
// sysctl calls themselves live in process_table_freebsd.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace quillet::freebsd {

// struct kinfo_proc on x86-64: its size and where the two fields we read sit.
inline constexpr std::size_t kKinfoProcSize = 1088;
inline constexpr std::size_t kPidOffset = 72;
inline constexpr std::size_t kCommOffset = 447;
inline constexpr std::size_t kCommLength = 20;

// One process of the table: its id and its command name (up to 20 bytes,
// ending at the first NUL, lossy UTF-8).
struct ProcRecord {
  std::int32_t pid = 0;
  std::string command;
};

// Cuts the table into records. A table whose first 32-bit value is not 1088
// (a layout we do not know) gives no records; a shorter remainder is ignored.
std::vector<ProcRecord> parse_proc_records(std::string_view table);

// The table with each process's arguments; `read_args` gives nothing for a
// process whose arguments cannot be read, which is then left out.
std::vector<ProcessEntry> build_process_list(
    std::string_view table, const std::function<std::optional<std::string>(std::int32_t)>& read_args);

// One sysctl(2) call: with `buffer` null it stores the data's size in `*size`;
// otherwise it fills at most `*size` bytes and stores the length. Returns 0 or
// an errno value.
using SysctlCall = std::function<int(void* buffer, std::size_t* size)>;

// Reads a sysctl's data: asks for the size, reads into a buffer one eighth
// larger, and starts again when the data outgrew it (ENOMEM), four attempts in
// all. Nothing on any other error.
std::optional<std::string> read_growing(const SysctlCall& call);

}  // namespace quillet::freebsd
