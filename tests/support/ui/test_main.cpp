// The main of the window tests: starts a private Xvfb, points the toolkit at
// it (with the cairo renderer, the toolkit's test accessibility backend and
// no session bus unless a test starts its own), initialises GTK and libadwaita and runs the tests.
// A warning or critical that the toolkit logs during a test fails it, and a
// test that crashes prints where.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "support/lib/crash_report.h"
#include "support/ui/display.h"
#include "support/ui/toolkit_log.h"
#include "ui/gtk.h"

int main(int argc, char** argv) {
  quillet::testing::report_crashes();
  quillet::testing::ui::record_toolkit_warnings();
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  ::testing::UnitTest::GetInstance()->listeners().Append(quillet::testing::ui::new_toolkit_warning_check());
  quillet::testing::ui::use_private_display_settings();
  // The toolkit's test accessibility backend: no bus either, and the tests
  // can read what a screen reader would be told.
  ::setenv("GTK_A11Y", "test", 1);
  if (quillet::testing::ui::start_private_display() < 0) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  quillet::testing::ui::start_toolkit(argv[0]);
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
  quillet::testing::ui::stop_private_display();
  return status;
}
