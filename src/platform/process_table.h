#pragma once
// What the operating system tells about processes: the process table (each
// process's id, command name and arguments) and the path of the running
// executable. Linux reads /proc; FreeBSD asks sysctl.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// One process of the table.
struct ProcessEntry {
  std::string command;            // the kernel's command name, lossy UTF-8
  std::vector<std::string> args;  // argument 0 first, lossy UTF-8, empty ones left out
  std::int32_t pid = 0;
};

// Splits argument data (NUL-terminated strings one after another) at NUL
// bytes into lossy UTF-8 texts, dropping empty pieces.
std::vector<std::string> split_arguments(std::string_view data);

// Every process whose arguments could be read, in the kernel's order. Any
// failure to read the table gives an empty list.
std::vector<ProcessEntry> list_processes();

// The path of the running executable as the system reports it; fails with the
// system error text.
Result<Path> running_executable_path();

}  // namespace quillet
