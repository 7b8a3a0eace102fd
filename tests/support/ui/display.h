#pragma once
// A private X server for window tests and screenshots.

#include <sys/types.h>

namespace quillet::testing::ui {

// Starts Xvfb on a free display number and sets DISPLAY to it; the server's
// process id, or -1 when it could not start.
pid_t start_private_display();
// The toolkit's settings for tests: X11 through the cairo renderer, no
// accessibility bus, settings in memory, no session bus.
void use_private_display_settings();

}  // namespace quillet::testing::ui
