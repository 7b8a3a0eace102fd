#pragma once
// The program's own modules: shared objects built with it and installed in
// lib/quillet beside its bin directory, loaded on first use. They carry the
// parts whose libraries are heavy to load (the windows with GTK and
// libadwaita, the region badge's drawing with cairo, GameMode with GIO), so
// that a command word which never calls them never loads those libraries.
// The windows module links against the program's own code, which the
// programs export; the other modules stand alone.
//
// A module is loaded once per process and stays. Safe from any thread.

#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

// The directory the modules are looked for in: the running program's
// directory joined with the build's relative module directory.
Path module_dir();

// The address of `symbol` in the module `name` (a file name without ".so"),
// or "could not load {name}: {the loader's reason}".
Result<void*> module_symbol(std::string_view name, const char* symbol);

// module_symbol as a function pointer of type `Fn`.
template <typename Fn>
Result<Fn> module_function(std::string_view name, const char* symbol) {
  auto address = module_symbol(name, symbol);
  if (!address) return address.error();
  return reinterpret_cast<Fn>(*address);
}

}  // namespace quillet
