/*
 * Tests the file helpers against ordinary files and against files that are not what a caller
 * expects: FIFOs, links, devices, directories and names that are already taken. Each test works in
 * a fresh TempDir and checks contents, the exact error text and errno, and the final directory
 * listing, which shows that no temporary file was left behind. Temporarily changed process
 * settings, such as the umask, are put back at the end.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "support/test_env.h"

namespace quillet {
namespace {

TEST(MappedFile, MapsRegularFilesAndRefusesEverythingElse) {
  testing::TempDir dir;
  testing::write_text(dir / "data", std::string(100000, 'x') + "end");
  testing::write_text(dir / "empty", "");
  // The FIFO has no writer, so if MappedFile::open waited for one, the test would hang instead of
  // failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link target is relative, so it resolves inside the same directory. Reading through the
  // link must give the same bytes as reading "data".
  std::filesystem::create_symlink("data", dir / "link");

  for (const char* name : {"data", "link"}) {
    auto mapped = MappedFile::open(dir / name);
    ASSERT_OK(mapped);
    EXPECT_EQ(mapped->bytes().size(), 100003u);
    // The view is 100003 bytes long, so substr(99999) covers the last 'x' plus "end". This checks
    // that the whole file is mapped and not just its first page.
    EXPECT_EQ(mapped->bytes().substr(99999), "xend");
  }
  // A zero-length regular file opens successfully and yields an empty view, not an error.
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
  // These links point at character devices: /dev/zero would read forever and /dev/null reads
  // nothing. Both must be refused as not regular files, with ENODEV.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("/dev/null", dir / "null");

  for (const char* name : {"data", "link"}) {
    // The limit of 10 equals the file's length, so a file exactly at the limit is accepted. The
    // "data" case below uses 9 and must fail.
    auto bytes = read_small_file(dir / name, nullptr, 10);
    ASSERT_OK(bytes);
    EXPECT_EQ(*bytes, "0123456789");
    auto held = read_small_file_bytes(dir / name, nullptr, 10);
    ASSERT_OK(held);
    EXPECT_EQ(held->view(), "0123456789");
  }
  // Megabytes, in memory of their own; and a file that tells no size.
  std::string large;
  // Builds a text just over 5 MiB of counting numbers, so read_small_file_bytes has to grow its
  // own memory well past a few pages.
  for (int i = 0; large.size() < 5 * 1024 * 1024 + 3; ++i) large += std::to_string(i) + ' ';
  testing::write_text(dir / "large", large);
  for (const Path& path : {dir / "large", Path("/proc/self/cmdline")}) {
    auto held = read_small_file_bytes(path);
    ASSERT_OK(held);
    // Both readers must give byte-for-byte the same contents, for the large file and for the proc
    // file alike.
    EXPECT_EQ(held->view(), *read_small_file(path)) << path;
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
    // err is reset before each call so that a value left over from the previous call cannot
    // satisfy the check.
    int err = 0;
    auto bytes = read_small_file(dir / c.name, &err, c.limit);
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.error().message, c.message) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    err = 0;
    auto held = read_small_file_bytes(dir / c.name, &err, c.limit);
    ASSERT_FALSE(held.ok()) << c.name;
    EXPECT_EQ(held.error().message, c.message) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const Path& dir) {
  std::vector<std::string> names;
  // directory_iterator gives no particular order, so the names are sorted to make them comparable
  // with a fixed list.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const Path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, and drops the
  // file-type bits from st_mode.
  return info.st_mode & 07777;
}

// Whatever stands at the name a replacement once used, "<file>.tmp", is
// neither opened nor written through nor waited on.
TEST(ReplaceFile, WhatStandsAtTheOldFixedNameIsLeftAlone) {
  using Plant = std::function<void(const Path& planted, const Path& victim)>;
  struct Case {
    const char* name;
    Plant plant;
    Plant check;
  };
  const Case cases[] = {
      {"a FIFO", [](const Path& planted, const Path&) { ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0); },
       [](const Path& planted, const Path&) {
         struct stat info;
         ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode));
       }},
      {"a link", [](const Path& planted, const Path& victim) { std::filesystem::create_symlink(victim, planted); },
       [](const Path& planted, const Path& victim) {
         EXPECT_TRUE(std::filesystem::is_symlink(planted));
         EXPECT_EQ(testing::read_text(victim), "not to be written");
       }},
      {"a directory", [](const Path& planted, const Path&) { std::filesystem::create_directory(planted); },
       [](const Path& planted, const Path&) { EXPECT_TRUE(std::filesystem::is_directory(planted)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // The planted entry sits at "<target>.tmp", the fixed name. replace_file's temporary name ends
    // in random characters, so it must leave this entry as it found it.
    const Path target = dir / "config.json", planted = dir / "config.json.tmp", victim = dir / "victim";
    testing::write_text(target, "old");
    testing::write_text(victim, "not to be written");
    c.plant(planted, victim);
    // With a reader on a FIFO, a write into it would not wait but land there.
    UniqueFd reader(::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_OK(replace_file(target, "new", "tmp"));
    EXPECT_EQ(testing::read_text(target), "new");
    c.check(planted, victim);
    // Exactly these three names must remain: the target, the planted entry and the victim, with no
    // stray temporary file.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "config.json.tmp", "victim"}));
  }
}

// A replaced file keeps its permission bits, whatever the umask; a new one
// gets 0666 less the umask; replace_file_with sets the bits it is given.
TEST(ReplaceFile, KeepsThePermissionBits) {
  testing::TempDir dir;
  // With umask 077, a new file made at 0666 becomes 0600. Kept modes such as 0755 therefore show
  // that the old bits are copied, not derived from the umask.
  const mode_t old_umask = ::umask(077);
  // 0444 makes the old file unwritable. The replacement still succeeds because a new file is
  // renamed over the old entry.
  for (mode_t mode : {0444, 0640, 0755}) {
    std::filesystem::remove(dir / "kept");
    testing::write_text(dir / "kept", "old");
    ASSERT_EQ(::chmod((dir / "kept").c_str(), mode), 0);
    EXPECT_OK(replace_file(dir / "kept", "new", "tmp"));
    EXPECT_EQ(mode_of(dir / "kept"), mode);
    EXPECT_EQ(testing::read_text(dir / "kept"), "new");
  }
  EXPECT_OK(replace_file(dir / "made", "new", "tmp"));
  // 0666 with 077 masked off gives 0600.
  EXPECT_EQ(mode_of(dir / "made"), 0600u);
  // Under umask 077, 0750 would come out as 0700 if the umask applied, so 0750 shows the bits are
  // set exactly.
  EXPECT_OK(replace_file_with(dir / "copy", "new", 0750, [](int fd) { return write_all(fd, "x"); }));
  EXPECT_EQ(mode_of(dir / "copy"), 0750u);
  ::umask(old_umask);
}

// A replacement that fails at any step leaves the file as it was and no
// temporary file behind, and names the file it could not write.
TEST(ReplaceFile, AFailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  struct Case {
    const char* name;
    const char* target;
    // Nothing when this system cannot make the failure.
    std::function<std::optional<Status>(const Path& dir, const Path& target)> replace;
    std::string error;  // after "could not write {target}: "; empty for any
  };
  const Case cases[] = {
      {"a write past the size limit", "file",
       [](const Path&, const Path& target) {
         // "longer than the limit" is 21 bytes, more than the 4 allowed, so writing the temporary
         // file must fail with "File too large".
         testing::FileSizeLimit limit(4);
         return replace_file(target, "longer than the limit", "tmp");
       },
       "File too large"},
      {"a directory that cannot be written", "file",
       [](const Path& dir, const Path& target) -> std::optional<Status> {
         testing::ReadOnlyDir read_only(dir);
         // When the directory cannot be made read-only for this process, the case returns nullopt
         // and is skipped by the loop below.
         if (read_only.writable()) return std::nullopt;
         return replace_file(target, "new", "tmp");
       },
       ""},
      {"a directory in the file's place", "taken",
       [](const Path&, const Path& target) { return replace_file(target, "new", "tmp"); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::write_text(dir / "file", "old");
    // "taken" is a directory holding a file. Renaming a file over it must fail with "Is a
    // directory" and leave what is inside untouched.
    testing::write_text(dir / "taken/inside", "old");
    const Path target = dir / c.target;
    auto replaced = c.replace(dir.path(), target);
    if (!replaced) continue;
    ASSERT_FALSE(replaced->ok());
    const std::string start = "could not write " + display(target) + ": ";
    const std::string& message = replaced->error().message;
    // Only the prefix is checked here; the system's text after it is compared only when the case
    // names one.
    EXPECT_EQ(message.substr(0, start.size()), start);
    if (!c.error.empty()) {
      EXPECT_EQ(message.substr(start.size()), c.error);
    }
    EXPECT_EQ(testing::read_text(dir / "file"), "old");
    EXPECT_EQ(testing::read_text(dir / "taken/inside"), "old");
    // Only the two entries made before the call remain, so the temporary file was removed on every
    // failure path.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));
  }

  // The contents' own failure is passed on as it is.
  testing::TempDir dir;
  // The callback writes part of the contents and then fails. Its own message must come back
  // unchanged, without the "could not write" prefix.
  auto failed = replace_file_with(dir / "file", "new", 0644, [](int fd) -> Status {
    (void)write_all(fd, "part");
    return fail("could not read /the/source: Input/output error");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "could not read /the/source: Input/output error");
  // The target never existed and the temporary file is removed, so the directory is empty.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace quillet
