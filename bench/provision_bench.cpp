// Client provisioning against the standard tools, side by side in one run:
//   - unpack_app against `unzip -q` of the same archive into the same file system;
//   - download_client_archive against `curl -o` of the same loopback URL.
// Each contender runs as its own child process, several times alternately;
// the table shows the best wall time and the peak resident memory.
//
//   provision_bench [--dir DIR] [--runs N]
//   taskset -c 0,1 provision_bench        (two cores)
//
// The synthetic archive is made once in DIR (default: build dir's bench-data):
// about 3,000 files, about 200 MB unpacked, half compressible text and half
// incompressible data, a 60 MB executable, framework directories with
// symbolic links, zipped by Info-ZIP with -y.
//
// Two hostile archives follow, unpacked by unpack_app alone: links in a
// directory chain 400 deep, each climbing to the top and back down to the
// link one level up, so that every link leads through all those above it;
// and 90,000 empty entries (under the limit on entries).
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/spawn.h"
#include "provision/download.h"
#include "provision/unpack.h"
#include "support/lib/http_server.h"
#include "support/lib/zip_writer.h"

using namespace quillet;
namespace fs = std::filesystem;

namespace {

const Build kBuild{"0.650.1", "version-bench"};

struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  int exit_code = -1;
};

// Runs a program under GNU time, which forks it from its own small process,
// so that the peak resident memory is the program's alone.
Measure measure(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env_extra = {}) {
  std::vector<std::string> env = current_environment();
  for (const auto& e : env_extra) env.push_back(e);
  char report[] = "/tmp/quillet-bench-time-XXXXXX";
  int fd = ::mkstemp(report);
  if (fd < 0) std::exit(1);
  ::close(fd);
  std::vector<std::string> full = {"-f", "%e %M %x", "-o", report, program};
  full.insert(full.end(), args.begin(), args.end());
  SpawnRequest request = command("/usr/bin/time", full);
  request.env = env;
  request.in = Stdio::null();
  request.out = Stdio::null();
  auto start = std::chrono::steady_clock::now();
  auto child = spawn(request);
  if (!child) {
    fmt::print(stderr, "cannot start /usr/bin/time: {}\n", child.error().message);
    std::exit(1);
  }
  (void)wait_for(child->pid);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(report);
  double reported_seconds = 0;
  in >> reported_seconds >> m.max_rss_kb >> m.exit_code;
  ::unlink(report);
  return m;
}

void write_random(const fs::path& path, size_t size, std::mt19937_64& rng) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  while (size > 0) {
    for (auto& v : block) v = rng();
    size_t n = std::min(size, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

void write_text_like(const fs::path& path, size_t size, std::mt19937_64& rng) {
  static const char* words[] = {"local ", "function ", "return ", "end\n", "if ", "then ",
                                "RobloxGui", "Players", ":GetService(", ")\n", "= nil\n",
                                "\"rbxasset://textures/", ".png\"", "  ", "for i = 1, 10 do\n"};
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += words[rng() % std::size(words)];
  text.resize(size);
  std::ofstream(path, std::ios::binary) << text;
}

// The synthetic client tree, zipped. Returns the archive's path.
fs::path make_archive(const fs::path& dir) {
  const fs::path zip = dir / "RobloxPlayer.zip";
  if (fs::exists(zip)) return zip;
  const fs::path tree = dir / "tree";
  fs::remove_all(tree);
  std::mt19937_64 rng(42);
  const fs::path app = tree / "RobloxPlayer.app/Contents";
  fs::create_directories(app / "MacOS");
  // The executable: 60 MB, about half of it compressible.
  {
    std::ofstream out(app / "MacOS/RobloxPlayer", std::ios::binary);
    for (int part = 0; part < 60; ++part) {
      std::string chunk(1 << 20, '\0');
      if (part % 2) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
          uint64_t v = rng();
          std::memcpy(&chunk[i], &v, 8);
        }
      } else {
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>("\x48\x89\xe5\x00\x00\x0f\x1f\x44"[rng() % 8]);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  fs::permissions(app / "MacOS/RobloxPlayer", fs::perms(0755));
  // Frameworks with the usual Versions/Current links.
  size_t files = 1, bytes = 60 << 20;
  for (int f = 0; f < 12; ++f) {
    const fs::path fw = app / "Frameworks" / fmt::format("Lib{}.framework", f);
    fs::create_directories(fw / "Versions/A/Resources");
    write_random(fw / "Versions/A" / fmt::format("Lib{}", f), 2 << 20, rng);
    write_text_like(fw / "Versions/A/Resources/Info.plist", 4000, rng);
    fs::create_directory_symlink("A", fw / "Versions/Current");
    fs::create_symlink(fmt::format("Versions/Current/Lib{}", f), fw / fmt::format("Lib{}", f));
    fs::create_symlink("Versions/Current/Resources", fw / "Resources");
    files += 2;
    bytes += (2 << 20) + 4000;
  }
  // Resources: compressible scripts and incompressible media, about 100 MB each in all.
  for (int i = 0; files < 3000; ++i, ++files) {
    const fs::path sub = app / "Resources" / fmt::format("pack{}", i % 40) / fmt::format("d{}", i % 7);
    fs::create_directories(sub);
    const bool text = i % 2 == 0;
    const size_t size = text ? 68000 + rng() % 2000 : 32000 + rng() % 2000;
    if (text) write_text_like(sub / fmt::format("s{}.lua", i), size, rng);
    else write_random(sub / fmt::format("m{}.ogg", i), size, rng);
    bytes += size;
  }
  fmt::print(stderr, "made {} files, {} MB; zipping...\n", files, bytes >> 20);
  auto zipped = run_captured(command("/bin/sh", {"-c", "cd \"$0\" && zip -qry \"$1\" RobloxPlayer.app",
                                                 tree.string(), zip.string()}));
  if (!zipped || !zipped->status.success()) {
    fmt::print(stderr, "zip failed\n");
    std::exit(1);
  }
  fs::remove_all(tree);
  return zip;
}

// A link at every level of a directory chain `depth` deep, each climbing to
// the top and coming back down to the link one level up.
fs::path make_deep_links(const fs::path& dir, int depth) {
  const fs::path zip = dir / fmt::format("chained-links-{}.zip", depth);
  if (fs::exists(zip)) return zip;
  quillet::testing::ZipWriter writer(zip);
  writer.add(quillet::testing::ZipEntry::file("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", "x", 0100755));
  std::string path;
  for (int k = 1; k <= depth; ++k) {
    path += "d/";
    std::string target;
    for (int i = 0; i < k; ++i) target += "../";
    for (int i = 1; i < k; ++i) target += "d/";
    writer.add(quillet::testing::ZipEntry::link(path + "l", target + "l"));
  }
  writer.finish();
  return zip;
}

fs::path make_many_entries(const fs::path& dir, int count) {
  const fs::path zip = dir / fmt::format("entries-{}.zip", count);
  if (fs::exists(zip)) return zip;
  quillet::testing::ZipWriter writer(zip);
  writer.add(quillet::testing::ZipEntry::file("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", "x", 0100755));
  quillet::testing::ZipEntry empty = quillet::testing::ZipEntry::file("", "");
  empty.method = 0;
  for (int i = 1; i < count; ++i) {
    empty.name = fmt::format("RobloxPlayer.app/Contents/e/{}/{}", i % 100, i);
    writer.add(empty);
  }
  writer.finish();
  return zip;
}

// Child modes: run one contender inside this program.
int child_unpack(const std::string& archive) {
  size_t reports = 0;
  auto s = unpack_app(archive, kBuild, [&](std::string_view, std::optional<double>) { ++reports; });
  if (!s) {
    fmt::print(stderr, "unpack failed: {}\n", s.error().message);
    return 1;
  }
  fmt::print(stderr, "{} progress reports\n", reports);
  return 0;
}

int child_download() {
  auto path = download_client_archive(kBuild, nullptr);
  if (!path) {
    fmt::print(stderr, "download failed: {}\n", path.error().message);
    return 1;
  }
  return 0;
}

unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return static_cast<unsigned>(CPU_COUNT(&set));
}

void row(const char* name, const Measure& best, long rss) {
  fmt::print("{:<34} {:>9.3f} s {:>9.1f} MB\n", name, best.seconds, rss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  if (argc >= 3 && std::string(argv[1]) == "--child-unpack") return child_unpack(argv[2]);
  if (argc >= 2 && std::string(argv[1]) == "--child-download") return child_download();

  fs::path dir = fs::current_path() / "bench-data";
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") dir = argv[i + 1];
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  fs::create_directories(dir);
  const fs::path archive = make_archive(dir);
  const auto archive_mb = static_cast<double>(fs::file_size(archive)) / 1048576.0;
  fmt::print("archive: {} ({:.1f} MB), {} processors usable, best of {} runs\n", archive.string(),
             archive_mb, processors(), runs);

  // Unpacking.
  const fs::path out = dir / "out";
  Measure ours{1e9, 0, 0}, theirs{1e9, 0, 0};
  long ours_rss = 0, theirs_rss = 0;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(out);
    fs::create_directories(out / "unzip");
    Measure u = measure("unzip", {"-q", archive.string(), "-d", (out / "unzip").string()});
    if (u.exit_code != 0) return 1;
    fs::remove_all(out);
    Measure q = measure(self, {"--child-unpack", archive.string()},
                        {"XDG_DATA_HOME=" + (out / "data").string()});
    if (q.exit_code != 0) return 1;
    if (q.seconds < ours.seconds) ours = q;
    if (u.seconds < theirs.seconds) theirs = u;
    ours_rss = std::max(ours_rss, q.max_rss_kb);
    theirs_rss = std::max(theirs_rss, u.max_rss_kb);
  }
  fmt::print("{:<34} {:>11} {:>12}\n", "", "wall", "peak RSS");
  row("unpack_app", ours, ours_rss);
  row("unzip -q", theirs, theirs_rss);
  fmt::print("{:<34} {:>9.2f}\n", "unpack_app / unzip", ours.seconds / theirs.seconds);
  fs::remove_all(out);

  // Hostile archives, once each.
  const std::pair<const char*, fs::path> hostile[] = {
      {"unpack_app, chained links 400 deep", make_deep_links(dir, 400)},
      {"unpack_app, 90,000 entries", make_many_entries(dir, 90000)},
  };
  for (const auto& [name, zip] : hostile) {
    fs::remove_all(out);
    Measure m = measure(self, {"--child-unpack", zip.string()}, {"XDG_DATA_HOME=" + (out / "data").string()});
    row(name, m, m.max_rss_kb);
    if (m.exit_code != 0) fmt::print("  (failed)\n");
  }
  fs::remove_all(out);

  // Downloading from a loopback server.
  quillet::testing::HttpServer server;
  quillet::testing::HttpReply reply;
  reply.file = archive;
  const std::string path = "/mac/" + kBuild.upload + "-RobloxPlayer.zip";
  server.route(path, reply);
  const fs::path endpoints = quillet::testing::write_endpoints_file(dir, {{"setup", server.base_url()}});
  Measure ours_dl{1e9, 0, 0}, curl_dl{1e9, 0, 0};
  long ours_dl_rss = 0, curl_dl_rss = 0;
  for (int r = 0; r < runs; ++r) {
    Measure c = measure("curl", {"-s", "-o", (dir / "curl.zip").string(), server.base_url() + path});
    Measure q = measure(self, {"--child-download"},
                        {"QUILLET_ENDPOINTS=" + endpoints.string(),
                         "XDG_CACHE_HOME=" + (dir / "cache").string()});
    if (c.exit_code != 0 || q.exit_code != 0) return 1;
    if (q.seconds < ours_dl.seconds) ours_dl = q;
    if (c.seconds < curl_dl.seconds) curl_dl = c;
    ours_dl_rss = std::max(ours_dl_rss, q.max_rss_kb);
    curl_dl_rss = std::max(curl_dl_rss, c.max_rss_kb);
  }
  row("download_client_archive", ours_dl, ours_dl_rss);
  row("curl -o", curl_dl, curl_dl_rss);
  fmt::print("{:<34} {:>9.2f}\n", "download / curl", ours_dl.seconds / curl_dl.seconds);
  fs::remove(dir / "curl.zip");
  fs::remove_all(dir / "cache");
  return 0;
}
