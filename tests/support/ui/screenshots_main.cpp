// Renders every window and page to PNG files, from fixed fake state, for
// people to look at: quillet_screenshots DIR. Each scene sets up a home of
// its own (an installed build, a failed launch, ...), opens its window in the
// edition it belongs to and saves it as DIR/<scene>.png. Runs under a private
// Xvfb, as the window tests do.
#include <cstdio>

#include "base/edition.h"
#include "support/lib/crash_report.h"
#include "support/ui/display.h"
#include "support/ui/harness.h"
#include "support/ui/scenes.h"
#include "support/ui/screenshot.h"
#include "support/test_env.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet_screenshots DIR\n");
    return 2;
  }
  quillet::testing::report_crashes();
  const quillet::Path dir = argv[1];
  std::filesystem::create_directories(dir);
  quillet::testing::ui::use_private_display_settings();
  if (quillet::testing::ui::start_private_display() < 0) {
    std::fprintf(stderr, "quillet_screenshots: could not start Xvfb\n");
    return 1;
  }
  quillet::testing::ui::start_toolkit(argv[0]);
  int failed = 0;
  for (const auto& scene : quillet::testing::ui::all_scenes()) {
    quillet::testing::ScopedEdition edition(scene.edition);
    auto saved = scene.render(dir / (scene.name + ".png"));
    if (saved) {
      std::printf("%s.png\n", scene.name.c_str());
    } else {
      std::fprintf(stderr, "quillet_screenshots: %s: %s\n", scene.name.c_str(), saved.error().message.c_str());
      ++failed;
    }
  }
  quillet::testing::ui::stop_private_display();
  return failed ? 1 : 0;
}
