#pragma once
// Where a test program crashed: a handler for SIGSEGV, SIGBUS and SIGABRT
// that writes the signal, the test that was running and a backtrace to
// standard error, then lets the signal take its default course, so that the
// program still ends by it. Under AddressSanitizer, which reports bad memory
// accesses with a stack of its own, SIGSEGV and SIGBUS are left to it.

// QUILLET_ASAN is defined in a build with AddressSanitizer (GCC or clang).
#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_ASAN 1
#endif
#endif

namespace quillet::testing {

// Installs the handler (on an alternate stack, so that a stack overflow is
// reported too). Call once, early in main.
void report_crashes();

}  // namespace quillet::testing
