// Any bytes as a client archive, and as an entry name. However the unpacking
// ends, nothing may exist afterwards outside the staging directory and the
// build's directory, and no link there may lead outside them; an enclosed
// name never has an empty, ".", ".." or slashed component.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "provision/unpack.h"

using namespace quillet;
namespace fs = std::filesystem;

namespace {

fs::path root;

bool inside(const fs::path& path, const fs::path& dir) {
  auto rel = path.lexically_normal().lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

void check_names(std::string_view name) {
  auto components = enclosed_components(name);
  if (!components) return;
  for (const std::string& c : *components)
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos ||
        c.find('\0') != std::string::npos)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system when there is one: every run writes files.
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/quillet-fuzz-zip-XXXXXX"
                                                      : "/tmp/quillet-fuzz-zip-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  root = pattern;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_names(input);

  std::error_code ec;
  fs::remove_all(root / "data", ec);
  const fs::path zip = root / "in.zip";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  const Build build{"1", "fuzz"};
  (void)unpack_app_with_threads(zip, build, nullptr, size % 2 + 1);

  const fs::path staging = staging_dir(build.upload), target = version_dir(build.upload);
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == zip || p == root / "data" || p == data_dir() || p == versions_dir()) continue;
    const fs::path* home = inside(p, staging) ? &staging : inside(p, target) ? &target : nullptr;
    if (!home) {
      std::fprintf(stderr, "created outside: %s\n", p.c_str());
      std::abort();
    }
    if (it->is_symlink(ec)) {
      fs::path resolved = fs::weakly_canonical(p, ec);
      if (!ec && !(resolved == *home || inside(resolved, *home))) {
        std::fprintf(stderr, "link leads outside: %s -> %s\n", p.c_str(), resolved.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
