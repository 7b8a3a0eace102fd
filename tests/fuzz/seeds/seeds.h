#pragma once
// Seed inputs for the fuzz targets. Each seeds/*.cpp registers makers with
// QUILLET_FUZZ_SEEDS(target) { return {...}; }; quillet_fuzz_seeds <dir>
// writes every seed to <dir>/<target>/<n>.

#include <functional>
#include <string>
#include <vector>

namespace quillet::fuzz {

using SeedMaker = std::function<std::vector<std::string>()>;
bool register_seeds(const char* target, SeedMaker maker);

}  // namespace quillet::fuzz

#define QUILLET_FUZZ_SEEDS_JOIN2(a, b) a##b
#define QUILLET_FUZZ_SEEDS_JOIN(a, b) QUILLET_FUZZ_SEEDS_JOIN2(a, b)
#define QUILLET_FUZZ_SEEDS(target)                                                          \
  static std::vector<std::string> QUILLET_FUZZ_SEEDS_JOIN(seeds_, target)();                \
  static const bool QUILLET_FUZZ_SEEDS_JOIN(registered_, target) =                          \
      ::quillet::fuzz::register_seeds(#target, QUILLET_FUZZ_SEEDS_JOIN(seeds_, target));    \
  static std::vector<std::string> QUILLET_FUZZ_SEEDS_JOIN(seeds_, target)()
