// What a command word costs before it does any work, against `curl
// --version` (a program that loads a TLS and HTTP stack and prints): the
// whole-process CPU time (user + system) of each command, the median of 21
// runs taken in alternation, with a private HOME so that nothing is
// installed. The words must stay within 1.2 times curl's figure: the windows
// (GTK, libadwaita), cairo and GIO are loaded only by the modules that need
// them.
//
//   startup_bench [runs]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// The CPU seconds one run of `argv` took, its output thrown away.
double cpu_of(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  quillet::testing::ScopedHome home;
  const std::string missing = (home / "no-such.app").string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"curl --version", {"curl", "--version"}},
      {"quillet --help", {quillet::testing::player_program(), "--help"}},
      {"quillet-studio --help", {quillet::testing::studio_program(), "--help"}},
      {"quillet verify (no such app)", {quillet::testing::player_program(), "verify", missing}},
      {"quillet wexmoor (no path)", {quillet::testing::player_program(), "wexmoor"}},
  };
  std::vector<std::vector<double>> times(commands.size());
  for (int run = 0; run < runs; ++run)
    for (size_t i = 0; i < commands.size(); ++i) times[i].push_back(cpu_of(commands[i].second));

  const double curl = median(times[0]);
  std::printf("%-32s %10s %8s\n", "command", "CPU (ms)", "x curl");
  for (size_t i = 0; i < commands.size(); ++i) {
    const double ms = median(times[i]) * 1000;
    std::printf("%-32s %10.2f %8.2f\n", commands[i].first.c_str(), ms, median(times[i]) / curl);
  }
  return 0;
}
