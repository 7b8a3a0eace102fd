// The main of the window tests: starts a private Xvfb, points the toolkit at
// it (with the cairo renderer, no accessibility bus and no session bus unless
// a test starts its own), initialises GTK and libadwaita and runs the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
  // GIO reads the MIME database once, at the first guess of a file's type
  // (a file or app chooser asks for one), from the system's directories as
  // they are now, and keeps its tables for the life of the process where
  // the leak checker cannot see them: they are made here, unwatched.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  g_free(g_content_type_guess("settings.json", nullptr, 0, nullptr));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  const int status = RUN_ALL_TESTS();
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  return status;
}
