// What saving and loading config.json costs with many FastFlags and
// variables: serialize_config, save_config (serialising, writing the sibling
// and renaming it) and parse_config over the saved text, with 10,000 and
// 100,000 flags (and a tenth as many variables). Each figure is the best
// wall time of a few runs. Both must grow in step with the number of flags:
// the last column is the time per flag, which should stay about the same.
//
//   config_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/config.h"
#include "base/file_io.h"
#include "base/paths.h"
#include "support/test_env.h"

using namespace quillet;

namespace {

// Flags of every kind a user pastes: booleans, integers, texts, numbers with
// a fraction and now and then a nested value.
Config config_with_flags(size_t count) {
  Config config = default_config();
  config.setup_done = true;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = fmt::format("FFlagBench{:07}", (i * 7919) % count);
    switch (i % 5) {
      case 0: config.flags[name] = true; break;
      case 1: config.flags[name] = static_cast<int64_t>(i); break;
      case 2: config.flags[name] = fmt::format("value {}", i); break;
      case 3: config.flags[name] = static_cast<double>(i) + 0.25; break;
      default: config.flags[name] = nlohmann::json{{"on", true}, {"level", i}}; break;
    }
  }
  for (size_t i = 0; i < count / 10; ++i) config.extra_env.emplace(fmt::format("BENCH_VARIABLE_{:07}", i), "1");
  return config;
}

double best_seconds(int runs, const std::function<void()>& body) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  quillet::testing::ScopedHome home;
  std::printf("%-18s %9s %12s %14s\n", "step", "flags", "best (ms)", "per flag (us)");
  for (size_t count : {size_t{10000}, size_t{100000}}) {
    const Config config = config_with_flags(count);
    std::string text;
    auto report = [&](const char* step, double seconds) {
      std::printf("%-18s %9zu %12.1f %14.2f\n", step, count, seconds * 1e3, seconds * 1e6 / static_cast<double>(count));
    };
    report("serialize_config", best_seconds(runs, [&] { text = serialize_config(config); }));
    report("save_config", best_seconds(runs, [&] {
             if (!save_config(config)) std::abort();
           }));
    report("parse_config", best_seconds(runs, [&] {
             if (!parse_config(text)) std::abort();
           }));
    if (*parse_config(text) != config) {
      std::fprintf(stderr, "the saved settings read back differently\n");
      return 1;
    }
  }
  return 0;
}
