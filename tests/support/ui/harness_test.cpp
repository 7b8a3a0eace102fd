// The window tests' own main, checked from outside: this program runs itself
// on one of the faulty tests below (which run only when named) and looks at
// how that run ends. A crash ends the run by its signal with a backtrace, and
// the display server of the crashed run goes with it, so that the run's
// output ends; a warning or critical of the toolkit fails the test that
// logged it, and only that test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process_table.h"
#include "platform/spawn.h"
#include "support/lib/crash_report.h"
#include "support/ui/display.h"
#include "support/test_env.h"
#include "support/ui/harness.h"

namespace quillet::testing::ui {

// The faulty tests, which run only when named. They stand outside the
// anonymous namespace so that a backtrace can name their frames.

// Tells the run's display server, for the checks from outside.
void say_display_server() {
  std::printf("display server %d\n", static_cast<int>(private_display_pid()));
  std::fflush(stdout);
}

// Not a null pointer, which the undefined-behaviour checker would report
// before the access; an address the optimizer cannot see, which it would
// report as out of bounds.
TEST(HarnessFaults, DISABLED_WritesToAnUnmappedAddress) {
  say_display_server();
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(HarnessFaults, DISABLED_Aborts) {
  say_display_server();
  std::abort();
}

TEST(HarnessFaults, DISABLED_LogsACritical) { g_critical("harness check: a critical from %s", "the test"); }

TEST(HarnessFaults, DISABLED_LogsNothing) {}

// The fault the check is for: text that is not markup, read as markup.
TEST(HarnessFaults, DISABLED_LogsAWarning) {
  GtkWidget* label = g_object_ref_sink(gtk_label_new(nullptr));
  gtk_label_set_markup(GTK_LABEL(label), "Tom & Jerry");
  g_object_unref(label);
}

namespace {

using Clock = std::chrono::steady_clock;

#if defined(QUILLET_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct SelfRun {
  bool ended = false;  // both streams ended within the limit
  std::chrono::milliseconds took{};
  ExitStatus status;
  std::string out, err;
};

// The display server that a run named, as long as it runs.
std::optional<int> display_server_of(const SelfRun& run) {
  const size_t at = run.out.find("display server ");
  int pid = 0;
  if (at == std::string::npos || std::sscanf(run.out.c_str() + at, "display server %d", &pid) != 1 || pid <= 0)
    return std::nullopt;
  return pid;
}

// Runs this program on the tests that `filter` names, with the sanitizer
// told to end a run that it reports on by SIGABRT. Reads both streams to
// their end, for at most `limit`; a run still going then is killed, with the
// display server it named.
SelfRun run_self(const std::string& filter, std::chrono::seconds limit = 240s) {
  auto self = running_executable_path();
  EXPECT_OK(self);
  std::vector<std::string> env = current_environment();
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":abort_on_error=1");
  SpawnRequest request = command(self ? self->string() : "/nonexistent",
                                 {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"});
  request.env = std::move(env);
  request.in = Stdio::null();
  request.out = Stdio::pipe();
  request.err = Stdio::pipe();
  auto child = spawn(request);
  EXPECT_OK(child);
  SelfRun run;
  if (!child) return run;
  const auto began = Clock::now();
  const auto deadline = began + limit;
  struct pollfd fds[2] = {{child->out_pipe.get(), POLLIN, 0}, {child->err_pipe.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
    run.ended = open == 0;
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  if (!run.ended) {
    ::kill(child->pid, SIGKILL);
    if (const std::optional<int> server = display_server_of(run)) ::kill(*server, SIGKILL);
  }
  auto status = wait_for(child->pid);
  EXPECT_OK(status);
  if (status) run.status = *status;
  return run;
}

// A process that has ended is gone from the table, or a zombie there
// without arguments.
bool runs(int pid) {
  for (const ProcessEntry& entry : list_processes())
    if (entry.pid == pid && !entry.args.empty()) return true;
  return false;
}

struct Crash {
  const char* test;
  int signal;
  const char* report;
  const char* frame;  // a frame the backtrace names
};

void check_crash(const Crash& c) {
  const SelfRun run = run_self(std::string("HarnessFaults.") + c.test);
  ASSERT_TRUE(run.ended) << "the run's output had not ended after " << run.took.count() << " ms\n" << run.err;
  EXPECT_EQ(run.status.signal(), c.signal) << describe(run.status) << "\n" << run.err;
  EXPECT_NE(run.err.find(c.report), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.frame), std::string::npos) << run.err;
  const std::optional<int> server = display_server_of(run);
  ASSERT_TRUE(server) << run.out;
  EXPECT_TRUE(iterate_until([&] { return !runs(*server); })) << "display server " << *server << " still runs";
  std::printf("the run's output ended %lld ms after it started\n", static_cast<long long>(run.took.count()));
}

// One run per test, so that the runs (which start a display server and the
// toolkit each) can go side by side. Under the sanitizer a bad access is its
// report, and it ends the run.
TEST(HarnessCrash, ABadAccessEndsTheRunBySignalSaysWhereAndTakesItsDisplayServerAlong) {
  check_crash({"DISABLED_WritesToAnUnmappedAddress", kAddressSanitizer ? SIGABRT : SIGSEGV,
               kAddressSanitizer ? "ERROR: AddressSanitizer: SEGV on unknown address 0x000000000010"
                                 : "*** SIGSEGV in HarnessFaults.DISABLED_WritesToAnUnmappedAddress; backtrace:\n",
               kAddressSanitizer ? "" : "HarnessFaults_DISABLED_WritesToAnUnmappedAddress_Test8TestBodyEv+"});
}

TEST(HarnessCrash, AnAbortEndsTheRunBySignalSaysWhereAndTakesItsDisplayServerAlong) {
  check_crash({"DISABLED_Aborts", SIGABRT, "*** SIGABRT in HarnessFaults.DISABLED_Aborts; backtrace:\n", "(abort+"});
}

TEST(Harness, AToolkitWarningOrCriticalFailsTheTestThatLoggedIt) {
  const SelfRun run = run_self("HarnessFaults.DISABLED_Logs*");
  ASSERT_TRUE(run.ended) << run.err;
  EXPECT_EQ(run.status.code(), 1) << describe(run.status) << "\n" << run.out << run.err;
  for (const char* line : {"[  FAILED  ] HarnessFaults.DISABLED_LogsACritical (",
                           "[       OK ] HarnessFaults.DISABLED_LogsNothing (",
                           "[  FAILED  ] HarnessFaults.DISABLED_LogsAWarning ("})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // Each failure names its message.
  const size_t critical = run.out.find("[ RUN      ] HarnessFaults.DISABLED_LogsACritical");
  const size_t nothing = run.out.find("[ RUN      ] HarnessFaults.DISABLED_LogsNothing");
  const size_t warning = run.out.find("[ RUN      ] HarnessFaults.DISABLED_LogsAWarning");
  ASSERT_TRUE(critical < nothing && nothing < warning) << run.out;
  const std::string during = "the toolkit logged during this test:\n  ";
  EXPECT_NE(run.out.substr(critical, nothing - critical)
                .find(during + "** CRITICAL: harness check: a critical from the test\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.substr(warning).find(during + "Gtk-WARNING: Failed to set text 'Tom & Jerry' from markup"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace quillet::testing::ui
