/*
 * Loads the program's modules with dlopen from a directory next to the running executable and
 * resolves symbols in them, keeping every opened handle in one process-wide map under a mutex.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/process_table.h"

#ifndef QUILLET_MODULE_DIR
#define QUILLET_MODULE_DIR "../lib/quillet"
#endif

namespace quillet {
namespace {

std::mutex modules_mutex;  // guards loaded
std::map<std::string, void*, std::less<>> loaded;

}  // namespace

Path module_dir() {
  auto program = running_executable_path();
  // If the executable's path is unknown, the module directory is taken relative to the current
  // directory.
  return (program ? program->parent_path() : Path(".")) / QUILLET_MODULE_DIR;
}

Result<void*> module_symbol(std::string_view name, const char* symbol) {
  // Held through lookup, dlopen and dlsym, so two threads cannot open the same module twice.
  std::lock_guard lock(modules_mutex);
  auto found = loaded.find(name);
  if (found == loaded.end()) {
    const Path file = module_dir() / (std::string(name) + ".so");
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load is not stored, so a later call tries again.
    if (!handle) return fail("could not load {}: {}", name, ::dlerror());
    found = loaded.emplace(std::string(name), handle).first;
  }
  void* address = ::dlsym(found->second, symbol);
  if (!address) return fail("could not load {}: {}", name, ::dlerror());
  return address;
}

}  // namespace quillet
