#include "support/ui/display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fontconfig/fontconfig.h>

#include "support/lib/parent_death.h"
#include "ui/gtk.h"

namespace quillet::testing::ui {
namespace {

pid_t server = -1;

// The descriptor on which the server writes its display number.
constexpr int kDisplayFd = 3;

// Between fork and exec: only system calls. Gives the server the null device
// as its standard streams and `report` as kDisplayFd, and closes everything
// else; ends the child when that fails or when the parent is gone already.
void become_server(pid_t parent, int report, int null_in, int null_out, long open_max) {
  // A server whose parent ended before it was told to follow it would stay.
  end_with_parent(SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  // Out of the way of the descriptors it is moved to.
  report = ::fcntl(report, F_DUPFD, 10);
  if (report < 0) ::_exit(127);
  if (::dup2(null_in, 0) < 0 || ::dup2(null_out, 1) < 0 || ::dup2(null_out, 2) < 0 ||
      ::dup2(report, kDisplayFd) < 0)
    ::_exit(127);
  if (::close_range(kDisplayFd + 1, ~0U, 0) != 0)
    for (long fd = kDisplayFd + 1; fd < open_max; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

pid_t start_private_display() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const long open_max = std::min(::sysconf(_SC_OPEN_MAX), long{INT_MAX});
  const std::string fd = std::to_string(kDisplayFd);
  const pid_t parent = ::getpid();
  const pid_t pid = null_in < 0 || null_out < 0 ? -1 : ::fork();
  if (pid == 0) {
    become_server(parent, fds[1], null_in, null_out, open_max);
    // Tall enough for a window that shows the whole Settings page (the
    // screenshots); a window is never larger than the screen.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x3072x24", "-nolisten", "tcp",
             "-noreset", nullptr);
    ::_exit(127);
  }
  for (int fd : {fds[1], null_in, null_out})
    if (fd >= 0) ::close(fd);
  std::string number;
  char c;
  while (pid > 0) {
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (pid < 0) return -1;
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  server = pid;
  return pid;
}

pid_t private_display_pid() { return server; }

void stop_private_display() {
  if (server <= 0) return;
  ::kill(server, SIGTERM);
  while (::waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
  }
  server = -1;
}

void use_private_display_settings() {
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GSK_RENDERER", "cairo", 1);
  // No OpenGL at all. On X11 the toolkit would load Mesa as the display
  // opens, only to choose a visual, and Mesa's shader cache thread is
  // joined as the process exits: on a busy machine that waits on the disk.
  ::setenv("GDK_DEBUG", "gl-disable", 1);
  // GTK's in-process test context: no accessibility bus, and what a screen
  // reader would be told can be read back (gtk_test_accessible_*).
  ::setenv("GTK_A11Y", "test", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus", 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

void start_toolkit(const char* program) {
  gchar* name = g_path_get_basename(program);
  g_set_prgname(name);
  g_free(name);
  FcInit();
  gtk_init();
  adw_init();
}

}  // namespace quillet::testing::ui
