#include "support/ui/display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillet::testing::ui {

pid_t start_private_display() {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Quiet: while it looks for a free display it reports every one in use.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    // Tall enough for a window that shows the whole Settings page (the
    // screenshots); a window is never larger than the screen.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x3072x24", "-nolisten", "tcp",
             "-noreset", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return -1;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

void use_private_display_settings() {
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GSK_RENDERER", "cairo", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus", 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace quillet::testing::ui
