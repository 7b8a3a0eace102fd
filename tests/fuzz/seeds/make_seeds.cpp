// Writes the seed inputs of every fuzz target (see seeds.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "seeds.h"

namespace quillet::fuzz {

// A function-local static, so the static initializers in other files that call register_seeds find
// the map built on first use, whatever order they run in.
static std::map<std::string, std::vector<SeedMaker>>& makers() {
  static std::map<std::string, std::vector<SeedMaker>> all;
  return all;
}

bool register_seeds(const char* target, SeedMaker maker) {
  makers()[target].push_back(std::move(maker));
  return true;
}

}  // namespace quillet::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet_fuzz_seeds <directory>\n");
    return 2;
  }
  // std::map visits targets in name order, and each target's seeds are numbered from 0 across all
  // of its makers.
  for (const auto& [target, list] : quillet::fuzz::makers()) {
    std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const auto& maker : list)
      for (const std::string& seed : maker())
        std::ofstream(dir / std::to_string(n++), std::ios::binary) << seed;
  }
  return 0;
}
