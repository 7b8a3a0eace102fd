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

TEST(ReadSmallFile, ReadsRegularFilesUpToTheCapAndNothingElse) {
  testing::TempDir dir;
  testing::write_text(dir / "data", "0123456789");
  std::filesystem::create_symlink("data", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: opening it must not wait
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("/dev/null", dir / "null");

  for (const char* name : {"data", "link"}) {
    auto bytes = read_small_file(dir / name, nullptr, 10);
    ASSERT_OK(bytes);
    EXPECT_EQ(*bytes, "0123456789");
  }
  struct Case {
    const char* name;
    size_t limit;
    int err;
    const char* message;
  };
  const Case cases[] = {
      {"data", 9, EFBIG, "File too large"},
      {"missing", kSmallFileLimit, ENOENT, "No such file or directory"},
      {".", kSmallFileLimit, EISDIR, "Is a directory"},
      {"fifo", kSmallFileLimit, ENODEV, "No such device"},
      {"zero", kSmallFileLimit, ENODEV, "No such device"},
      {"null", kSmallFileLimit, ENODEV, "No such device"},
  };
  for (const Case& c : cases) {
    int err = 0;
    auto bytes = read_small_file(dir / c.name, &err, c.limit);
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.error().message, c.message) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace quillet
