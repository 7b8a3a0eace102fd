#pragma once
// The end records of a ZIP archive and the raw names of its central
// directory, read straight from the file. The archive reader is the
// authority on an archive's content; this serves two questions it cannot
// answer: how many entries the archive declares before the reader loads
// them all, and a name's bytes as written (the reader turns a NUL inside a
// name into a blank).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quillet {

struct CentralDirectory {
  uint64_t entries = 0;
  uint64_t offset = 0;  // of the first record, from the start of the file
  uint64_t size = 0;
};

// The central directory that the last end record of the open file `fd`
// describes (in its ZIP64 form when it has one); nothing when there is none.
std::optional<CentralDirectory> find_central_directory(int fd);

// Calls `name` with each record's raw name, in order. False when the records
// do not parse (or `name` returns false).
bool for_each_raw_name(int fd, const CentralDirectory& directory,
                       const std::function<bool(std::string_view name)>& name);

}  // namespace quillet
