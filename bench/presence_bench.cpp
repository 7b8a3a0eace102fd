// What following the client's log costs the session loop, in CPU time of the
// loop's thread:
//   - a tick when the followed log has not grown (the directory holds 60
//     older logs and a 200 MB log written before the loop started);
//   - a tick over a log that grew by 1 MB of client lines;
//   - the bytes read from that 200 MB log, which is never followed;
//   - a 1 GiB log that never ends its line (a sparse file): the bytes each
//     tick reads and the process's peak memory.
// Discord is off, so the numbers are the follower's and the patterns' alone.
//
//   presence_bench [idle ticks] [growth rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/file_io.h"
#include "base/paths.h"
#include "session/presence.h"
#include "support/test_env.h"

namespace {

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void set_age(const quillet::Path& path, time_t seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec when{now.tv_sec - seconds, 0};
  timespec times[2] = {when, when};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// About 1 MiB of lines as a client writes them, with the lines the session
// looks for among them.
std::string one_mib_of_log() {
  const char* lines[] = {
      "2026-01-01T00:00:00.000Z,12.345678,1a2b,6 [FLog::Network] Replicator sent 1234 bytes to server 0xdeadbeef\n",
      "2026-01-01T00:00:00.000Z,12.345678,1a2b,6 [FLog::Graphics] Frame time 16.6ms, draw calls 812, triangles 412000\n",
      "2026-01-01T00:00:00.000Z,12.345678,1a2b,6 [DFLog::HttpTraceLight] HttpResponse(#123 0x7f) time:45.1ms status:200\n",
      "2026-01-01T00:00:00.000Z,12.345678,1a2b,6 [FLog::Output] Info: player state changed to Running\n",
      "2026-01-01T00:00:00.000Z,12.345678,1a2b,6 [FLog::Output] Report game_join_loadtime: placeid:189707, universeid:65241\n",
      "2026-01-01T00:00:00.000Z,12.345678,1a2b,6 [FLog::Output] [BloxstrapRPC] {\"command\":\"SetRichPresence\",\"data\":{\"state\":\"Round 3\"}}\n",
  };
  std::string out;
  for (size_t i = 0; out.size() < 1024 * 1024; ++i) out += lines[i % 4 == 3 ? 3 + (i / 4) % 3 : i % 4];
  return out;
}

long peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillet;
  const int idle_ticks = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;

  quillet::testing::ScopedHome home;
  quillet::testing::ScopedEnv user("USER", "player");
  quillet::testing::ScopedEnv debug("QUILLET_DEBUG", std::nullopt);
  const Path logs = prefix_home_dir() / "Library/Logs/Roblox";
  std::filesystem::create_directories(logs);

  for (int i = 0; i < 60; ++i) {
    Path old = logs / ("0.600.0.1_2025120" + std::to_string(i) + "T000000Z_Player_OLD_last.log");
    quillet::testing::write_text(old, "[FLog::Output] ! Joining game 'x' place 1\n");
    set_age(old, 3600 + i);
  }
  const Path big = logs / "0.600.0.1_20251231T000000Z_Player_BIG_last.log";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string mib = one_mib_of_log();
    for (int i = 0; i < 200; ++i) out << mib;
  }
  set_age(big, 30);  // written before this session started

  Discord settings;
  settings.enabled = false;
  PresenceSession session(settings, false);
  session.tick();
  std::printf("200 MB log from before the start: followed: %s, bytes read: %llu\n",
              session.follower().path() ? "yes" : "no",
              static_cast<unsigned long long>(session.follower().bytes_read()));

  const Path log = logs / "0.600.0.1_20260101T000000Z_Player_NOW_last.log";
  quillet::testing::write_text(log, "[FLog::Output] ! Joining game 'x' place 189707\n");
  session.tick();

  double start = thread_cpu_seconds();
  for (int i = 0; i < idle_ticks; ++i) session.tick();
  double idle = (thread_cpu_seconds() - start) / idle_ticks;
  std::printf("tick without new bytes (%d ticks, 61 other logs in the directory): %.2f us CPU\n", idle_ticks,
              idle * 1e6);

  const std::string mib = one_mib_of_log();
  double busy = 0;
  uint64_t before = session.follower().bytes_read();
  for (int r = 0; r < rounds; ++r) {
    {
      std::ofstream out(log, std::ios::binary | std::ios::app);
      out << mib;
    }
    start = thread_cpu_seconds();
    session.tick();
    busy += thread_cpu_seconds() - start;
  }
  const double mib_read = static_cast<double>(session.follower().bytes_read() - before) / (1024.0 * 1024.0);
  std::printf("tick over a log that grew by 1 MiB (%d rounds, %.1f MiB read): %.2f ms CPU per MiB\n", rounds,
              mib_read, busy / rounds * 1e3);
  std::printf("big log still unread: %s\n", session.follower().path() == log ? "yes" : "no");

  // A newest log of 1 GiB without a line feed, then 1 MiB more of the same line.
  const long rss_before = peak_rss_mib();
  set_age(log, 2);
  const Path endless = logs / "0.600.0.1_20260101T000001Z_Player_ENDLESS_last.log";
  {
    quillet::UniqueFd fd(::open(endless.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid() || ::ftruncate(fd.get(), off_t{1} << 30) != 0) return 1;
  }
  const char* names[] = {"first tick", "second tick", "after 1 MiB more"};
  for (int round = 0; round < 3; ++round) {
    if (round == 2) {
      std::ofstream out(endless, std::ios::binary | std::ios::app);
      out << std::string(1 << 20, 'x');
    }
    before = session.follower().bytes_read();
    start = thread_cpu_seconds();
    session.tick();
    const double cpu = thread_cpu_seconds() - start;
    std::printf("1 GiB log without a line feed, %s: %.1f MiB read, %.1f ms CPU\n", names[round],
                static_cast<double>(session.follower().bytes_read() - before) / (1024.0 * 1024.0), cpu * 1e3);
  }
  std::printf("peak memory: %ld MiB before that log, %ld MiB after (followed: %s)\n", rss_before, peak_rss_mib(),
              session.follower().path() == endless ? "yes" : "no");
  return 0;
}
