// A process that stands in for a running client: it sits idle until a signal
// ends it. Its arguments are whatever the test wants the process table to
// show. With "--ignore-term" first it ignores SIGTERM. It writes "ready" and a
// newline on standard output once its signal handling is in place.
#include <signal.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
  for (;;) ::pause();
}
