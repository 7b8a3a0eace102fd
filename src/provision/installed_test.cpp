/*
 * Tests the installed-build record, the plain-file-name guard, is_unpacked, the edition names and
 * release_channel, each inside a ScopedHome so data_dir, versions_dir and config_dir point into a
 * scratch home. Cases are laid out in tables or built by hand: records written with write_text,
 * executables made with make_unpacked, and links, FIFOs and oversized files put where the code
 * reads. Everything is then read back through the public functions only.
 */
#include "provision/installed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/paths.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedEnv;
using testing::ScopedHome;
using testing::write_text;

// Only the executable file is created; that alone makes is_unpacked true for the upload.
void make_unpacked(const std::string& upload) {
  write_text(client_executable_path(upload), "binary");
}

TEST(InstalledBuild, ReadsOnlyWellFormedRecordsOfUnpackedBuilds) {
  ScopedHome home;
  make_unpacked("version-abc");
  struct Case {
    const char* text;
    bool reads;
  };
  // Each text replaces installed.json in turn. Every accepted one must give the same build,
  // whatever its member order, extra members, array form or trailing white space.
  const Case cases[] = {
      {R"({"version": "0.650", "upload": "version-abc"})", true},
      {R"({"upload": "version-abc", "version": "0.650"})", true},
      {R"({"version": "0.650", "extra": {"a": [1, null]}, "upload": "version-abc"})", true},
      {"[\"0.650\", \"version-abc\"]", true},
      {"{\"version\": \"0.650\", \"upload\": \"version-abc\"}\n\n \r\n\t", true},
      {R"({"version": "0.650", "upload": "version-abc", "upload": "version-abc"})", false},
      {R"({"version": "0.650", "upload": "version-abc"} {})", false},
      {R"({"version": "0.650", "upload": "version-abc"}x)", false},
      {R"({"version": "0.650"})", false},
      {R"({"version": 650, "upload": "version-abc"})", false},
      {"[\"0.650\"]", false},
      {"[\"0.650\", \"version-abc\", \"x\"]", false},
      {"", false},
      {"\"version-abc\"", false},
      // The build named is not unpacked.
      {R"({"version": "0.650", "upload": "version-gone"})", false},
  };
  for (const Case& c : cases) {
    write_text(installed_json_path(), c.text);
    auto build = read_installed_build();
    EXPECT_EQ(build.has_value(), c.reads) << c.text;
    if (build) {
      EXPECT_EQ(*build, (Build{"0.650", "version-abc"})) << c.text;
    }
  }
  std::filesystem::remove(installed_json_path());
  // A missing file reads as no build too.
  EXPECT_FALSE(read_installed_build());
}

// The upload becomes a directory name; one that is not a plain file name
// would point the build's directory (which a repair removes) anywhere.
TEST(InstalledBuild, UploadsThatAreNotPlainFileNamesReadAsNoBuild) {
  ScopedHome home;
  // Each of these would find an executable if the name were joined blindly.
  write_text(versions_dir() / "Roblox.app/Contents/MacOS/RobloxPlayer", "x");
  write_text(data_dir() / "Roblox.app/Contents/MacOS/RobloxPlayer", "x");
  write_text(home / "elsewhere/Roblox.app/Contents/MacOS/RobloxPlayer", "x");
  const std::string elsewhere = (home / "elsewhere").string();
  for (const std::string& upload : {std::string(""), std::string("."), std::string(".."),
                                   elsewhere, std::string("../../../elsewhere"),
                                   std::string("a\\u0000b")}) {
    // The upload is pasted into the JSON without escaping, which these values allow.
    write_text(installed_json_path(),
               "{\"version\": \"1\", \"upload\": \"" + upload + "\"}");
    EXPECT_FALSE(read_installed_build()) << upload;
  }
  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("/"), std::string_view("a/b"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_file_name(name));
  // Only the empty name, dot, dot-dot, slash and NUL are refused; three dots, a leading dot, a
  // space and a backslash all pass.
  for (std::string_view name : {"version-1a2b", "...", ".hidden", "a b", "a\\b"})
    EXPECT_TRUE(is_plain_file_name(name));
  // is_unpacked refuses these before building any path.
  EXPECT_FALSE(is_unpacked(""));
  EXPECT_FALSE(is_unpacked(".."));
}

TEST(InstalledBuild, WritesTheFourLineFormAndReadsItBack) {
  ScopedHome home;
  // A quote, a backslash and a non-ASCII letter exercise the escaping: quote and backslash are
  // escaped, and é is written as its own bytes.
  const Build build{"0.650.1 \"beta\" \\ é", "version-1"};
  make_unpacked(build.upload);
  ASSERT_OK(write_installed_build(build));
  EXPECT_EQ(testing::read_text(installed_json_path()),
            "{\n  \"version\": \"0.650.1 \\\"beta\\\" \\\\ é\",\n  \"upload\": \"version-1\"\n}");
  EXPECT_EQ(read_installed_build(), build);
  // Replaced by a shorter record.
  ASSERT_OK(write_installed_build(Build{"2", "version-1"}));
  EXPECT_EQ(testing::read_text(installed_json_path()),
            "{\n  \"version\": \"2\",\n  \"upload\": \"version-1\"\n}");
}

// The record is replaced whole or not at all: a write that fails keeps the
// build recorded before, and a link in its place is replaced, not written
// through. Errors name what could not be written.
TEST(InstalledBuild, ARecordIsReplacedWholeOrNotAtAll) {
  ScopedHome home;
  const Build before{"0.600", "version-1"};
  make_unpacked(before.upload);
  make_unpacked("version-2");
  ASSERT_OK(write_installed_build(before));
  {
    // A 16-byte file-size limit makes the four-line record too large, so the write fails with
    // EFBIG's text.
    testing::FileSizeLimit limit(16);
    auto s = write_installed_build(Build{"0.650", "version-2"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "could not write " + display(installed_json_path()) + ": File too large");
  }
  // The failed write left the earlier record readable.
  EXPECT_EQ(read_installed_build(), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // No temporary file is left beside installed.json after the failure.
  EXPECT_EQ(names, (std::vector<std::string>{"installed.json", "versions"}));

  std::filesystem::remove(installed_json_path());
  write_text(home / "elsewhere", "not to be written");
  // installed.json becomes a link to another file; the write must replace the link rather than
  // write through it.
  std::filesystem::create_symlink(home / "elsewhere", installed_json_path());
  ASSERT_OK(write_installed_build(Build{"0.650", "version-2"}));
  EXPECT_EQ(testing::read_text(home / "elsewhere"), "not to be written");
  EXPECT_FALSE(std::filesystem::is_symlink(installed_json_path()));
  EXPECT_EQ(read_installed_build(), (Build{"0.650", "version-2"}));

  write_text(home / "blocked", "a file where the data directory's parent should be");
  // XDG_DATA_HOME points at a regular file, so data_dir cannot be created beneath it.
  ScopedEnv data("XDG_DATA_HOME", (home / "blocked").string());
  auto s = write_installed_build(Build{"1", "v"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "could not create " + display(data_dir()) + ": Not a directory");
}

TEST(InstalledBuild, UnpackedMeansTheExecutableIsARegularFile) {
  ScopedHome home;
  EXPECT_FALSE(is_unpacked("v1"));
  make_unpacked("v1");
  EXPECT_TRUE(is_unpacked("v1"));

  // A link to a regular file counts; a directory or a dangling link does not.
  write_text(home / "real", "x");
  std::filesystem::create_directories(client_executable_path("v2").parent_path());
  // v2's executable is a link to a regular file and counts, since is_unpacked follows links.
  std::filesystem::create_symlink(home / "real", client_executable_path("v2"));
  EXPECT_TRUE(is_unpacked("v2"));
  // A directory at the executable path is not a regular file.
  std::filesystem::create_directories(client_executable_path("v3"));
  EXPECT_FALSE(is_unpacked("v3"));
  std::filesystem::create_directories(client_executable_path("v4").parent_path());
  std::filesystem::create_symlink(home / "missing", client_executable_path("v4"));
  EXPECT_FALSE(is_unpacked("v4"));

  ScopedEdition studio(Edition::Studio);
  // v1 holds only the player's executable, so under the studio edition it is not unpacked.
  EXPECT_FALSE(is_unpacked("v1"));
  EXPECT_EQ(client_executable_path("v1"),
            versions_dir() / "v1/RobloxStudio.app/Contents/MacOS/RobloxStudio");
}

TEST(InstalledBuild, EditionNames) {
  EXPECT_EQ(client_type(), "MacPlayer");
  EXPECT_EQ(archive_name(), "RobloxPlayer.zip");
  EXPECT_EQ(archive_app_name(), "RobloxPlayer.app");
  EXPECT_EQ(installed_app_name(), "Roblox.app");
  EXPECT_EQ(executable_name(), "RobloxPlayer");
  ScopedEdition studio(Edition::Studio);
  EXPECT_EQ(client_type(), "MacStudio");
  EXPECT_EQ(archive_name(), "RobloxStudioApp.zip");
  EXPECT_EQ(archive_app_name(), "RobloxStudio.app");
  EXPECT_EQ(installed_app_name(), "RobloxStudio.app");
  EXPECT_EQ(executable_name(), "RobloxStudio");
}

// A FIFO, a device or an oversized file in place of a record: read as none,
// at once.
TEST(InstalledBuild, SpecialFilesReadAsNoRecordAndNoChannel) {
  ScopedHome home;
  // The variable is unset, so release_channel reads the file.
  ScopedEnv variable("QUILLET_CHANNEL", std::nullopt);
  make_unpacked("version-abc");
  std::filesystem::create_directories(channel_file_path().parent_path());
  const std::string record = R"({"version": "0.650", "upload": "version-abc"})";
  // kind 0 puts a FIFO at both paths, kind 1 a link to /dev/zero, and kind 2 files padded past
  // kSmallFileLimit.
  for (int kind = 0; kind < 3; ++kind) {
    for (const Path& path : {installed_json_path(), channel_file_path()}) {
      std::filesystem::remove(path);
      if (kind == 0) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else if (kind == 1) {
        std::filesystem::create_symlink("/dev/zero", path);
      }
    }
    if (kind == 2) {
      // The padding is only newlines, which the parser and the trim would accept, so both the
      // record and the zbeta channel are refused by size alone.
      write_text(installed_json_path(), record + std::string(kSmallFileLimit, '\n'));
      write_text(channel_file_path(), "zbeta" + std::string(kSmallFileLimit, '\n'));
    }
    EXPECT_FALSE(read_installed_build()) << kind;
    EXPECT_EQ(release_channel(), std::nullopt) << kind;
  }
}

TEST(ReleaseChannel, VariableAndFileRules) {
  ScopedHome home;
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> file;
    std::optional<std::string> channel;
  };
  // Each case sets or unsets the variable and writes or removes the file before the channel is
  // read.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "zbeta", std::nullopt},                       // empty variable wins over the file
      {"  zBeta\n", "other", "zBeta"},
      {std::nullopt, " ZCanary\n", "ZCanary"},
      {std::nullopt, "\u3000\u00a0zintegration\u2029", "zintegration"},  // Unicode blanks
      {std::nullopt, "LIVE", std::nullopt},
      {std::nullopt, "Live\n", std::nullopt},
      {"lIvE", std::nullopt, std::nullopt},
      {std::nullopt, "liv", "liv"},
      {std::nullopt, "lives", "lives"},
      {std::nullopt, "\xff\xfe", std::nullopt},          // file not UTF-8
      {"\xff", "zfile", "zfile"},                        // variable not UTF-8: the file is read
      {std::nullopt, " \n", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv variable("QUILLET_CHANNEL", c.variable);
    std::filesystem::remove(channel_file_path());
    if (c.file) write_text(channel_file_path(), *c.file);
    EXPECT_EQ(release_channel(), c.channel)
        << c.variable.value_or("(unset)") << " / " << c.file.value_or("(no file)");
  }
  // The channel file sits at config/quillet/channel in the scratch home.
  EXPECT_EQ(channel_file_path(), home / "config/quillet/channel");
}

}  // namespace
}  // namespace quillet
