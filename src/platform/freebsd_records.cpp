/*
 * Decodes FreeBSD's raw kinfo_proc table into process ids and command names, joins each process
 * with its arguments, and reads sysctl data of unknown size by asking for the size first and
 * retrying when the data grows.
 */
#include "platform/freebsd_records.h"

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace quillet::freebsd {
namespace {

// memcpy allows an unaligned offset; the value is in host byte order, and the caller must keep
// offset plus 4 within bytes.
std::uint32_t read_u32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

std::vector<ProcRecord> parse_proc_records(std::string_view table) {
  std::vector<ProcRecord> out;
  // Only the first record's leading size field is checked; a table under 4 bytes skips the check,
  // and the loop below finds no whole record in it.
  if (table.size() >= 4 && read_u32(table, 0) != kKinfoProcSize) return out;
  // A trailing partial record is dropped: 3 records plus 100 bytes (3364 bytes) give 3.
  for (std::size_t at = 0; at + kKinfoProcSize <= table.size(); at += kKinfoProcSize) {
    std::string_view record = table.substr(at, kKinfoProcSize);
    ProcRecord r;
    r.pid = static_cast<std::int32_t>(read_u32(record, kPidOffset));
    std::string_view comm = record.substr(kCommOffset, kCommLength);
    // With no NUL, find gives npos and all 20 bytes are kept.
    comm = comm.substr(0, comm.find('\0'));
    r.command = lossy_utf8(comm);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ProcessEntry> build_process_list(
    std::string_view table, const std::function<std::optional<std::string>(std::int32_t)>& read_args) {
  std::vector<ProcessEntry> out;
  for (ProcRecord& record : parse_proc_records(table)) {
    std::optional<std::string> args = read_args(record.pid);
    if (!args) continue;
    out.push_back(ProcessEntry{std::move(record.command), split_arguments(*args), record.pid});
  }
  return out;
}

std::optional<std::string> read_growing(const SysctlCall& call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::size_t size = 0;
    if (call(nullptr, &size) != 0) return std::nullopt;
    // One eighth more than the reported size, by integer division: 800 gives 900, while a size
    // under 8 gets no margin.
    std::string buffer(size + size / 8, '\0');
    std::size_t length = buffer.size();
    int err = call(buffer.data(), &length);
    if (err == 0) {
      buffer.resize(length);
      return buffer;
    }
    // Only ENOMEM, data that outgrew the buffer, leads to a new size query and read.
    if (err != ENOMEM) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillet::freebsd
