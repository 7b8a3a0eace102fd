#pragma once
// A helper process that must not outlive the test that started it: a display
// server, a stand-in client, a stand-in service. Left behind by a test that
// crashed, it would keep running and, holding the test's output, keep the
// test runner waiting for the end of that output.

namespace quillet::testing {

// Asks the system to send `signal` to this process when its parent ends
// (on Linux: when the thread that started it ends). Answers whether it could;
// a system without such a request answers false. Only system calls: safe
// between fork and exec.
bool end_with_parent(int signal);

}  // namespace quillet::testing
