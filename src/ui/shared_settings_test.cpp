#include "ui/shared_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "support/test_env.h"
#include "support/ui/pages.h"

namespace quillet::ui {
namespace {

using testing::ui::ReadOnlyDir;

// Records what the views and the failure watcher were told.
struct Watched {
  explicit Watched(SharedSettings& settings) {
    settings.add_view([this](const Config& record) { shown.push_back(record.frame_cap); });
    settings.watch_failures([this](const Error& error) { failures.push_back(error.message); });
  }
  std::vector<uint32_t> shown;
  std::vector<std::string> failures;
};

TEST(SharedSettings, ASavedChangeIsKeptAndShownByNoView) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  Watched watched(settings);
  EXPECT_TRUE(settings.change([](Config& c) { c.frame_cap = 60; }));
  EXPECT_EQ(settings.get().frame_cap, 60u);
  EXPECT_EQ(read_config().config.frame_cap, 60u);
  EXPECT_TRUE(watched.shown.empty());
  EXPECT_TRUE(watched.failures.empty());
}

// A change that cannot be saved is taken back: the record, and so every
// view, holds what the file holds, and the watcher hears why.
TEST(SharedSettings, AChangeThatCannotBeSavedIsTakenBack) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  ASSERT_TRUE(settings.change([](Config& c) { c.frame_cap = 60; }));
  Watched watched(settings);
  ReadOnlyDir read_only(config_dir());
  if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
  const Status saved = settings.change([](Config& c) { c.frame_cap = 90; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(settings.get().frame_cap, 60u);
  EXPECT_EQ(watched.shown, std::vector<uint32_t>{60});
  EXPECT_EQ(watched.failures, std::vector<std::string>{saved.error().message});
}

// A view that fires a change as it shows the record (a control set back
// whose handler runs) changes nothing.
TEST(SharedSettings, AChangeMadeWhileTheViewsAreShownDoesNothing) {
  testing::ScopedHome home;
  SharedSettings settings = SharedSettings::load();
  int calls = 0;
  settings.add_view([&](const Config&) {
    ++calls;
    EXPECT_TRUE(settings.change([](Config& c) { c.frame_cap = 1; }));
  });
  testing::write_text(config_path(), "{");
  EXPECT_FALSE(settings.change([](Config& c) { c.frame_cap = 90; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(settings.get().frame_cap, default_config().frame_cap);
  EXPECT_EQ(testing::read_text(config_path()), "{");
}

// While the file cannot be read nothing is kept; once it reads again, its
// record is taken over and shown before the change is made to it.
TEST(SharedSettings, AFileThatReadsAgainIsTakenOverAndShown) {
  testing::ScopedHome home;
  testing::write_text(config_path(), R"({"vsync": "yes"})");
  SharedSettings settings = SharedSettings::load();
  ASSERT_TRUE(settings.unreadable());
  Watched watched(settings);
  EXPECT_FALSE(settings.change([](Config& c) { c.mangohud = true; }));
  EXPECT_FALSE(settings.get().mangohud);
  EXPECT_EQ(watched.failures.size(), 1u);

  testing::write_text(config_path(), R"({"frame_cap": 144})");
  EXPECT_TRUE(settings.change([](Config& c) { c.vsync = true; }));
  EXPECT_FALSE(settings.unreadable());
  EXPECT_EQ(watched.shown.back(), 144u);
  const Config stored = read_config().config;
  EXPECT_EQ(stored.frame_cap, 144u);
  EXPECT_TRUE(stored.vsync);
  EXPECT_FALSE(stored.mangohud);
}

}  // namespace
}  // namespace quillet::ui
