/*
 * Tests for recognising clients in argument lists, for listing and stopping real child processes,
 * for the kill command line, and for searching PATH for a program. The real-process tests start
 * idle children whose arguments look like client paths, then check how they end through reap. One
 * test puts a fake kill script first on PATH and reads the arguments it logged.
 */
#include "provision/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/paths.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEnv;
using testing::TempDir;


// wait_for returning nothing would leave no exit status to check, so the test aborts there
// instead.
ExitStatus reap(pid_t pid) {
  auto status = wait_for(pid);
  if (!status) std::abort();
  return *status;
}

void make_executable(const Path& path, const std::string& script, mode_t mode = 0755) {
  testing::write_text(path, script);
  ::chmod(path.c_str(), mode);
}

// Each case becomes a process with pid 100 + i. Clients are expected in case order, and only for
// cases that give a version; next walks the result alongside. The "Host" + v + "x/y" case yields
// "x" because the first matching argument wins and the second argument is never read.
// "/Volumes/Hostile" matches neither prefix. Pid 1 is passed as own_pid and no case uses it.
TEST(RunningClients, VersionNameComesFromTheFirstArgumentInsideVersions) {
  const std::string v = "/home/a/.local/share/quillet/versions";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {{"/Volumes/Host" + v + "/version-1a2b/Roblox.app/Contents/MacOS/RobloxPlayer"}, "version-1a2b"},
      {{"wexmoor", "run", v + "/version-1a2b/Roblox.app"}, "version-1a2b"},
      {{v + "//version-9"}, "version-9"},
      {{v}, ""},
      {{v + "/"}, ""},
      {{v + "-old/x/y"}, "-old"},  // a plain text prefix: a sibling counts too
      {{v + "/first/a", v + "/second/b"}, "first"},
      {{"/Volumes/Host" + v + "x/y", v + "/other"}, "x"},
      {{"/Volumes/Hostile" + v + "/x"}, std::nullopt},
      {{"/home/a/.local/share/quillet/version/x"}, std::nullopt},
      {{}, std::nullopt},
  };
  std::vector<ProcessEntry> processes;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    processes.push_back(ProcessEntry{"p", cases[i].args, static_cast<std::int32_t>(100 + i)});
  auto clients = find_roblox_clients(processes, v, 1);
  std::size_t next = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].version) continue;
    ASSERT_LT(next, clients.size()) << "case " << i;
    EXPECT_EQ(clients[next], (RunningClient{static_cast<std::int32_t>(100 + i), *cases[i].version}))
        << "case " << i;
    ++next;
  }
  // Fails when clients holds extra entries that match no case.
  EXPECT_EQ(next, clients.size());
}

TEST(RunningClients, TheLaunchersOwnProcessIsNeverListed) {
  const std::string v = "/data/versions";
  std::vector<ProcessEntry> processes = {{"quillet", {"quillet", "verify", v + "/u1/Roblox.app"}, 42},
                                         {"wexmoor", {"wexmoor", v + "/u1/Roblox.app"}, 43}};
  // Pid 42 has a matching argument but is the caller's own pid, so only 43 is listed.
  EXPECT_EQ(find_roblox_clients(processes, v, 42), (std::vector<RunningClient>{{43, "u1"}}));
}

TEST(RunningClients, RealChildrenAreListedAndStopped) {
  testing::ScopedHome home;
  const std::string v = display(versions_dir());
  // The empty argument checks how the process table reports arguments; the loop below expects it
  // dropped and the program path listed first.
  pid_t direct = testing::start_idle_process({v + "/version-aaa/Roblox.app/Contents/MacOS/RobloxPlayer", "", "--x"});
  pid_t hosted = testing::start_idle_process({"/Volumes/Host" + v + "/version-bbb/Roblox.app"});
  // twin shares version-aaa with direct, so versions_in_use must fold the two into one name.
  pid_t twin = testing::start_idle_process({v + "/version-aaa/Roblox.app"});
  // bystander's path lies outside the versions directory, so it must survive stop_running_roblox.
  pid_t bystander = testing::start_idle_process({"/elsewhere/version-ccc"});

  bool saw_direct = false;
  for (const ProcessEntry& p : list_processes()) {
    if (p.pid != direct) continue;
    saw_direct = true;
    EXPECT_EQ(p.command, "idle_process");
    // The empty argument is left out.
    EXPECT_EQ(p.args, (std::vector<std::string>{testing::test_program("idle_process"),
                                                v + "/version-aaa/Roblox.app/Contents/MacOS/RobloxPlayer",
                                                "--x"}));
  }
  EXPECT_TRUE(saw_direct);

  // The table lists processes by pid, which is their start order unless pids wrapped.
  std::vector<RunningClient> expected = {{direct, "version-aaa"}, {hosted, "version-bbb"}, {twin, "version-aaa"}};
  // running_roblox_processes keeps process-table order, so expected is sorted by pid to match.
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  EXPECT_EQ(running_roblox_processes(), expected);
  EXPECT_EQ(versions_in_use(), (std::set<std::string>{"version-aaa", "version-bbb"}));

  stop_running_roblox();
  // Each child ends by SIGTERM, which shows the SIGKILL pass was not needed.
  EXPECT_EQ(reap(direct).signal(), SIGTERM);
  EXPECT_EQ(reap(hosted).signal(), SIGTERM);
  EXPECT_EQ(reap(twin).signal(), SIGTERM);
  EXPECT_TRUE(running_roblox_processes().empty());

  // The bystander was left alone.
  EXPECT_EQ(try_wait(bystander).value(), std::nullopt);
  ::kill(bystander, SIGKILL);
  reap(bystander);
}

TEST(RunningClients, AClientThatIgnoresTermIsKilledAfterAboutFiveSeconds) {
  testing::ScopedHome home;
  // The second argument is meant to give a child that outlives SIGTERM, so every poll finds it and
  // the SIGKILL path runs.
  pid_t stubborn = testing::start_idle_process({display(versions_dir()) + "/version-aaa/RobloxPlayer"}, true);
  auto start = std::chrono::steady_clock::now();
  stop_running_roblox();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(reap(stubborn).signal(), SIGKILL);
  // About five seconds of waiting; no upper bound, since a loaded machine
  // stretches every wait (ctest's timeout catches a hang).
  EXPECT_GE(seconds, 5.0);
}

TEST(RunningClients, KillIsRunWithTheSignalAndPidAndOnlyWhenAClientRuns) {
  testing::ScopedHome home;
  TempDir bin;
  // The fake kill appends its arguments to "$0.log", which is bin/kill.log. Its stderr noise is
  // discarded by send_signal, so nothing shows in test output.
  make_executable(bin / "kill", "#!/bin/sh\necho \"$@\" >> \"$0.log\"\necho noise >&2\n");
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  stop_running_roblox();  // nothing runs: kill is never started
  EXPECT_FALSE(std::filesystem::exists(bin / "kill.log"));

  send_signal(1234, 15);
  send_signal(-5, 9);
  // The signal is formatted as "-<n>" and the pid as given, negative or not, one line per call.
  EXPECT_EQ(testing::read_text(bin / "kill.log"), "-15 1234\n-9 -5\n");
}

TEST(CommandInPath, TakesTheFirstAbsoluteEntryWithAnExecutableFile) {
  TempDir dir;
  const Path& d = dir.path();
  make_executable(d / "rel/tool", "#!/bin/sh\n");
  // Mode 0644 has no execute bit, so noexec/tool is passed over.
  make_executable(d / "noexec/tool", "#!/bin/sh\n", 0644);
  // 0610 sets only the group execute bit, and the case below still picks group/tool.
  make_executable(d / "group/tool", "#!/bin/sh\n", 0610);
  make_executable(d / "other/tool", "#!/bin/sh\n");
  std::filesystem::create_directories(d / "isdir/tool");
  std::filesystem::create_directories(d / "links");
  std::filesystem::create_symlink(d / "other/tool", d / "links/tool");
  std::filesystem::create_symlink(d / "missing", d / "dangling");
  // The working directory is d, so the relative entry "rel" would find rel/tool if relative
  // entries were searched.
  ASSERT_EQ(::chdir(d.c_str()), 0);

  struct Case {
    std::optional<std::string> path;
    std::string program;
  };
  const std::string s = d.string();
  const Case cases[] = {
      {"rel:" + s + "/other", s + "/other/tool"},  // relative entries are skipped
      {":" + s + "/noexec:" + s + "/isdir:" + s + "/group", s + "/group/tool"},
      {s + "/links:" + s + "/other", s + "/links/tool"},
      {s + "/dangling:" + s + "/noexec", "tool"},
      {"", "tool"},
      {std::nullopt, "tool"},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    SpawnRequest request = command_in_path("tool", {"a", "b"});
    EXPECT_EQ(request.program, c.program) << c.path.value_or("(unset)");
    EXPECT_EQ(request.args, (std::vector<std::string>{"a", "b"}));
  }
  // Leaves d before TempDir removes it.
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace quillet
