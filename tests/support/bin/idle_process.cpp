// A process that stands in for a running client: it sits idle until a signal
// ends it. Its arguments are whatever the test wants the process table to
// show. With "--ignore-term" first it ignores SIGTERM. It writes "ready" and a
// newline on standard output once its signal handling is in place. It ends
// with the test that started it, should that test crash.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "support/lib/parent_death.h"

int main(int argc, char** argv) {
  quillet::testing::end_with_parent(SIGKILL);
  if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
  for (;;) ::pause();
}
