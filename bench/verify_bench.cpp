// The app check against a plain hash of the same bytes.
//
// Builds (once, then reuses) a test-signed bundle shaped like the player
// client: about 3,000 files, about 200 MB, a 60 MB universal executable and
// signed nested libraries. Then, with the files in the page cache, it times
// verify_app in this process (built with the test anchors) and a
// single-threaded `openssl dgst -sha256` over every file of the bundle, side
// by side, and reports this process's peak resident memory, which the check
// dominates. For reference it also times `quillet-testsigned verify <app>`,
// whose start-up (loading the toolkit's libraries) comes on top.
//
//   verify_bench [bundle directory] [rounds]
//   verify_bench --build <app>        (builds the bundle only)
// The directory defaults to $TMPDIR/quillet-verify-bench (or /tmp/...).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "integrity/verify.h"
#include "support/lib/bundle_builder.h"
#include "support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;


namespace {

constexpr size_t kMiB = 1024 * 1024;

std::string random_bytes(std::mt19937_64& rng, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = rng();
    std::memcpy(out.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return out;
}

void build_bundle(const fs::path& app) {
  std::fprintf(stderr, "building the bundle in %s\n", app.c_str());
  const fs::path contents = app / "Contents";
  std::mt19937_64 rng(20240613);
  // 2,900 small resources (1 to 48 KiB) and 90 large ones (0.5 to 1.1 MiB).
  for (int i = 0; i < 2990; ++i) {
    const bool large = i % 33 == 0;
    const size_t size = large ? kMiB / 2 + rng() % (kMiB * 6 / 10) : 1024 + rng() % (47 * 1024);
    const fs::path path = contents / "Resources/content" / ("pack" + std::to_string(i % 40)) /
                          ("asset" + std::to_string(i) + (large ? ".mesh" : ".png"));
    quillet::testing::write_text(path, random_bytes(rng, size));
  }
  quillet::testing::write_text(contents / "Resources/en.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Roblox\";");
  fs::create_directories(contents / "Frameworks");
  quillet::testing::BundleRecipe spec;
  for (const char* name : {"libRoblox.dylib", "libAudio.dylib"}) {
    const std::string key = std::string("Frameworks/") + name;
    spec.nested[key] = quillet::testing::write_signed_code(contents / key, "com.roblox." + std::string(name)).cdhash;
  }
  // A 60 MB universal executable: two slices of 30 MB of code.
  spec.slice.code = random_bytes(rng, 30 * 1000 * 1000);
  spec.arm64 = true;
  quillet::testing::sign_bundle(contents, spec);
  quillet::testing::write_text(app / ".complete", "");
}

std::vector<std::string> bundle_files(const fs::path& app, uintmax_t& bytes) {
  std::vector<std::string> files;
  bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app / "Contents")) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    files.push_back(entry.path().string());
    bytes += entry.file_size();
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Run {
  double seconds = 0;
  int status = -1;
};

// Runs a program with its output going to the null device and times it.
Run run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  Run out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "quillet-verify-bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  const fs::path app = dir / "Roblox.app";
  if (argc > 2 && std::string(argv[1]) == "--build") {
    build_bundle(argv[2]);
    return 0;
  }
  if (!fs::exists(app / ".complete")) {
    // Built by a child: a process's peak memory passes to the programs it
    // starts, and this one must stay small to measure the check's.
    fs::remove_all(app);
    if (run({fs::canonical("/proc/self/exe").string(), "--build", app.string()}).status != 0) return 1;
  }
  uintmax_t bytes = 0;
  std::vector<std::string> files = bundle_files(app, bytes);
  std::string openssl = "/usr/bin/openssl";
  std::vector<std::string> hash_argv{openssl, "dgst", "-sha256"};
  hash_argv.insert(hash_argv.end(), files.begin(), files.end());
  const std::vector<std::string> verify_argv{quillet::testing::testsigned_player_program(), "verify", app.string()};

  // Warm the page cache, and check that the bundle verifies.
  run(hash_argv);
  if (Run first = run(verify_argv); first.status != 0) {
    std::fprintf(stderr, "the bench bundle does not verify (exit %d)\n", first.status);
    return 1;
  }

  std::vector<double> verify_times, hash_times, program_times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto checked = quillet::verify_app(app);
    verify_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!checked) {
      std::fprintf(stderr, "verify_app: %s\n", checked.error().message.c_str());
      return 1;
    }
    hash_times.push_back(run(hash_argv).seconds);
    program_times.push_back(run(verify_argv).seconds);
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double verify_median = median(verify_times);
  const double hash_median = median(hash_times);
  const double program_median = median(program_times);
  std::printf("bundle: %zu files, %.1f MB (%s)\n", files.size(), bytes / 1e6, app.c_str());
  std::printf("verify_app: median %.3f s, best %.3f s; peak RSS of this process %.1f MB\n", verify_median,
              verify_times.front(), self.ru_maxrss / 1024.0);
  std::printf("openssl dgst -sha256 (one thread): median %.3f s, best %.3f s\n", hash_median,
              hash_times.front());
  std::printf("quillet-testsigned verify: median %.3f s (start-up included)\n", program_median);
  std::printf("verify_app / openssl: %.2f (goal: at most 1.00); peak RSS goal: under 100 MB\n",
              verify_median / hash_median);
  return verify_median <= hash_median && self.ru_maxrss < 100 * 1024 ? 0 : 1;
}
