#include "base/file_io.h"

#include <sys/stat.h>

#include "support/test_env.h"

namespace quillet {
namespace {

TEST(MappedFile, MapsRegularFilesAndRefusesEverythingElse) {
  testing::TempDir dir;
  testing::write_text(dir / "data", std::string(100000, 'x') + "end");
  testing::write_text(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("data", dir / "link");

  for (const char* name : {"data", "link"}) {
    auto mapped = MappedFile::open(dir / name);
    ASSERT_OK(mapped);
    EXPECT_EQ(mapped->bytes().size(), 100003u);
    EXPECT_EQ(mapped->bytes().substr(99999), "xend");
  }
  auto empty = MappedFile::open(dir / "empty");
  ASSERT_OK(empty);
  EXPECT_EQ(empty->bytes(), "");

  struct Case {
    const char* name;
    const char* message;
  };
  // A FIFO is neither waited on nor read.
  const Case cases[] = {{"missing", "No such file or directory"},
                        {".", "Is a directory"},
                        {"fifo", "No such device"}};
  for (const Case& c : cases) {
    auto mapped = MappedFile::open(dir / c.name);
    ASSERT_FALSE(mapped.ok()) << c.name;
    EXPECT_EQ(mapped.error().message, c.message);
  }
}

}  // namespace
}  // namespace quillet
