// The main of the window tests: starts a private Xvfb, points the toolkit at
// it (with the cairo renderer, no accessibility bus and no session bus unless
// a test starts its own), initialises GTK and libadwaita and runs the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "support/ui/display.h"
#include "ui/gtk.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  quillet::testing::ui::use_private_display_settings();
  const pid_t xvfb = quillet::testing::ui::start_private_display();
  if (xvfb < 0) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  gtk_init();
  adw_init();
  const int status = RUN_ALL_TESTS();
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  return status;
}
