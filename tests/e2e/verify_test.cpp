// `verify <path>`: the player's check of an app bundle from the command line.
#include <filesystem>

#include "support/lib/bundle_builder.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::run_program;

TEST(VerifyCommand, ReportsAnIntactAppAndTheFirstChange) {
  testing::ScopedHome home;
  testing::TempDir dir;
  const std::string app = (dir / "Roblox.app").string();
  testing::make_test_app(app);

  auto intact = run_program(testing::testsigned_player_program(), {"verify", app});
  EXPECT_EQ(intact.out, app + ": as Roblox signed it\n");
  EXPECT_EQ(intact.err, "");
  EXPECT_EQ(intact.exit_code, 0);

  // The shipped program trusts only Apple's root, not the test root.
  auto shipped = run_program(testing::player_program(), {"verify", app});
  EXPECT_EQ(shipped.out.rfind(app + ": modified: MacOS/RobloxPlayer: ", 0), 0u) << shipped.out;
  EXPECT_EQ(shipped.exit_code, 1);

  const Path resource = dir / "Roblox.app/Contents" / testing::TEST_APP_RESOURCE;
  std::string bytes = testing::read_text(resource);
  bytes[bytes.size() / 2] ^= 0x20;
  testing::write_text(resource, bytes);
  auto changed = run_program(testing::testsigned_player_program(), {"verify", app});
  EXPECT_EQ(changed.out, app + ": modified: " + testing::TEST_APP_RESOURCE + " was changed\n");
  EXPECT_EQ(changed.err, "");
  EXPECT_EQ(changed.exit_code, 1);

  // The path is used as given, relative or not.
  auto missing = run_program(testing::testsigned_player_program(), {"verify", "no/such.app"});
  EXPECT_EQ(missing.out, "no/such.app: modified: bad Info.plist: No such file or directory\n");
  EXPECT_EQ(missing.exit_code, 1);
  // A name with control characters is shown with them escaped.
  auto odd = run_program(testing::testsigned_player_program(), {"verify", "no/\x1b[1Asuch\n.app"});
  EXPECT_EQ(odd.out, "no/\\x1b[1Asuch\\n.app: modified: bad Info.plist: No such file or directory\n");
}

}  // namespace
}  // namespace quillet
