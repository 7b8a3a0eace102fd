#include "support/lib/crash_report.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace quillet::testing {
namespace {

void say(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

// Runs on the crashed thread: only writes, and reads of what gtest already
// holds. The disposition is back to the default on entry (SA_RESETHAND) and
// the signal is not blocked (SA_NODEFER), so raising it again ends the
// process as the signal would have.
void on_crash(int signal) {
  say("\n*** ");
  say(signal_name(signal));
  if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    say(" in ");
    say(test->test_suite_name());
    say(".");
    say(test->name());
  }
  say("; backtrace:\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  ::raise(signal);
}

}  // namespace

void report_crashes() {
  // The first backtrace loads the unwinder, which allocates: done here, not
  // in the handler.
  void* frame[1];
  (void)::backtrace(frame, 1);

  struct sigaction action {};
  action.sa_handler = on_crash;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
#if defined(QUILLET_ASAN)
  // The sanitizer handles bad accesses on an alternate stack of its own.
  const int signals[] = {SIGABRT};
#else
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  if (::sigaltstack(&stack, nullptr) == 0) action.sa_flags |= SA_ONSTACK;
  const int signals[] = {SIGSEGV, SIGBUS, SIGABRT};
#endif
  for (int signal : signals) ::sigaction(signal, &action, nullptr);
}

}  // namespace quillet::testing
