#pragma once
// A private X server for window tests and screenshots. The server inherits
// nothing of the process that starts it but the descriptor on which it
// reports its display number (its standard streams are the null device), and
// it ends when that process ends, however that ends: a crashed test leaves no
// server behind that would hold the test's output open.

#include <sys/types.h>

namespace quillet::testing::ui {

// Starts Xvfb on a free display number and sets DISPLAY to it; the server's
// process id, or -1 when it could not start.
pid_t start_private_display();
// The server that start_private_display started; -1 before.
pid_t private_display_pid();
// Ends that server and waits for it.
void stop_private_display();
// The toolkit's settings for tests: X11 through the cairo renderer, no
// OpenGL, no accessibility bus (GTK's test context instead, whose
// properties tests can read), settings in memory, no session bus.
void use_private_display_settings();
// Names the process `program`, as an application's run would (GTK names the
// files a chooser picked after it), and initialises fontconfig, GTK and
// libadwaita. Fontconfig is set up here, before GTK, because Pango would
// otherwise do it on a thread of its own, which reads the environment while
// the first test sets up its home in it: setenv may move the environment's
// array under a reader on another thread.
void start_toolkit(const char* program);

}  // namespace quillet::testing::ui
