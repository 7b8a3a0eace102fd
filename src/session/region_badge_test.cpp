#include "session/region_badge.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_env.h"

namespace quillet {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(RegionBadgeFile, LivesInTheRuntimeDirectoryElseTheTemporaryOne) {
  TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    EXPECT_EQ(region_badge_path(), dir / "run/quillet-server-region.pam");
    EXPECT_EQ(region_badge_part_path(), dir / "run/quillet-server-region.part");
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(region_badge_path(), Path("quillet-server-region.pam"));
  }
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  {
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    EXPECT_EQ(region_badge_path(), dir / "tmp/quillet-server-region.pam");
  }
  ScopedEnv tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(region_badge_path(), Path("/tmp/quillet-server-region.pam"));
}

TEST(RegionBadgeFile, WritesAndEmptiesThroughTheSibling) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  write_region_badge(std::string_view("P7 image"));
  EXPECT_EQ(read_text(region_badge_path()), "P7 image");
  EXPECT_FALSE(quillet::exists_no_follow(region_badge_part_path()));

  // A sibling left behind by an interrupted write does not get in the way.
  write_text(region_badge_part_path(), "stale and longer than the badge");
  empty_region_badge();
  EXPECT_TRUE(quillet::is_regular_file(region_badge_path()));
  EXPECT_EQ(read_text(region_badge_path()), "");
  EXPECT_FALSE(quillet::exists_no_follow(region_badge_part_path()));

  // No directory: nothing happens, nothing is reported.
  ScopedEnv missing("XDG_RUNTIME_DIR", (dir / "missing").string());
  empty_region_badge();
  EXPECT_FALSE(quillet::exists_no_follow(region_badge_path()));
}

// In the shared temporary directory another user may plant links under both
// names; writing the badge must never write through them.
TEST(RegionBadgeFile, PlantedLinksInASharedDirectoryAreNeverWrittenThrough) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", (dir / "shared").string());
  std::filesystem::create_directories(dir / "shared");
  const Path victim_a = dir / "victim-a", victim_b = dir / "victim-b", victim_c = dir / "victim-c";
  write_text(victim_a, "keep a");
  write_text(victim_b, "keep b");
  write_text(victim_c, "keep c");

  ASSERT_EQ(::symlink(victim_a.c_str(), region_badge_part_path().c_str()), 0);
  ASSERT_EQ(::symlink(victim_b.c_str(), region_badge_path().c_str()), 0);
  empty_region_badge();
  EXPECT_EQ(read_text(victim_a), "keep a");
  EXPECT_EQ(read_text(victim_b), "keep b");
  EXPECT_TRUE(quillet::is_regular_file(region_badge_path()));
  EXPECT_FALSE(std::filesystem::is_symlink(region_badge_path()));
  EXPECT_EQ(read_text(region_badge_path()), "");

  ASSERT_EQ(::link(victim_c.c_str(), region_badge_part_path().c_str()), 0);
  write_region_badge(std::string_view("badge"));
  EXPECT_EQ(read_text(victim_c), "keep c");
  EXPECT_EQ(read_text(region_badge_path()), "badge");
}

}  // namespace
}  // namespace quillet
