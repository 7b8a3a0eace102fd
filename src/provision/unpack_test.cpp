#include "provision/unpack.h"

#include <sys/stat.h>

#include <set>

#include "base/paths.h"
#include "support/lib/zip_writer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedHome;
using testing::ZipEntry;
using testing::read_text;
using testing::run_program;
using testing::write_text;
using testing::write_zip;

const Build kBuild{"0.650.1", "version-abc"};

ZipEntry player_executable() {
  return ZipEntry::file("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", "#!mach-o\n", 0100755);
}

mode_t permissions(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

struct Reports {
  std::vector<std::pair<std::string, std::optional<double>>> calls;
  ProgressFn fn() {
    return [this](std::string_view text, std::optional<double> fraction) {
      calls.emplace_back(std::string(text), fraction);
    };
  }
};

// Every path under `root`, links not followed.
std::set<std::string> scan(const Path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.insert(it->path().string());
  return out;
}

TEST(Unpack, MakesTheBuildWithModesLinksAndDirectories) {
  for (unsigned threads : {1u, 4u}) {
    ScopedHome home;
    const Path zip = home / "a.zip";
    write_zip(zip, {
                       ZipEntry::dir("RobloxPlayer.app/"),
                       player_executable(),
                       ZipEntry::file("RobloxPlayer.app/Contents/Info.plist", "<plist/>", 0100600),
                       ZipEntry::file("RobloxPlayer.app/Contents/tool", "t", 0100700),
                       ZipEntry::file("RobloxPlayer.app/Contents/setuid", "s", 0104777),
                       ZipEntry::file("RobloxPlayer.app/Contents/nomode", "n", 0),
                       ZipEntry::dos("RobloxPlayer.app/Contents/dos.txt", "d", 0x20),
                       ZipEntry::dos("RobloxPlayer.app/Contents/readonly.txt", "r", 0x21),
                       ZipEntry::file("RobloxPlayer.app/Contents/folder\\", "", 0100644),
                       ZipEntry::file("RobloxPlayer.app/./Contents/x/../y", "normalised"),
                       ZipEntry::link("RobloxPlayer.app/Contents/Frameworks/A.framework/Current", "Versions/A"),
                       ZipEntry::file("RobloxPlayer.app/Contents/Frameworks/A.framework/Versions/A/lib", "L"),
                       ZipEntry::link("a/b/link", "../../x"),
                       ZipEntry::link("a/b/link2", "x/../../y"),
                       ZipEntry::file("beside.txt", "next to the app"),
                   });
    Reports reports;
    ASSERT_OK(unpack_app_with_threads(zip, kBuild, reports.fn(), threads));

    const Path app = version_dir(kBuild.upload) / "Roblox.app";
    EXPECT_FALSE(std::filesystem::exists(version_dir(kBuild.upload) / "RobloxPlayer.app"));
    EXPECT_FALSE(std::filesystem::exists(staging_dir(kBuild.upload)));
    EXPECT_TRUE(is_unpacked(kBuild.upload));
    EXPECT_EQ(read_text(app / "Contents/MacOS/RobloxPlayer"), "#!mach-o\n");
    EXPECT_EQ(read_text(version_dir(kBuild.upload) / "beside.txt"), "next to the app");
    EXPECT_EQ(read_text(app / "Contents/y"), "normalised");
    const std::pair<const char*, mode_t> modes[] = {
        {"Contents/MacOS/RobloxPlayer", 0755}, {"Contents/Info.plist", 0644},
        {"Contents/tool", 0755},               {"Contents/setuid", 0755},
        {"Contents/nomode", 0644},             {"Contents/dos.txt", 0644},
        {"Contents/readonly.txt", 0644},
    };
    for (const auto& [name, mode] : modes) EXPECT_EQ(permissions(app / name), mode) << name;
    EXPECT_TRUE(quillet::is_directory(app / "Contents/folder\\"));
    EXPECT_EQ(std::filesystem::read_symlink(app / "Contents/Frameworks/A.framework/Current"),
              "Versions/A");
    EXPECT_EQ(read_text(app / "Contents/Frameworks/A.framework/Current/lib"), "L");
    EXPECT_EQ(std::filesystem::read_symlink(version_dir(kBuild.upload) / "a/b/link"), "../../x");
    EXPECT_EQ(std::filesystem::read_symlink(version_dir(kBuild.upload) / "a/b/link2"), "x/../../y");
    ASSERT_EQ(reports.calls.size(), 1u);
    EXPECT_EQ(reports.calls[0].first, "Unpacking Roblox");
    EXPECT_EQ(reports.calls[0].second, 0.0);
  }
}

TEST(Unpack, StudioKeepsItsAppNameAndReplacesAnOldBuild) {
  ScopedHome home;
  ScopedEdition studio(Edition::Studio);
  write_text(version_dir(kBuild.upload) / "RobloxStudio.app/old-file", "old");
  const Path zip = home / "s.zip";
  write_zip(zip, {ZipEntry::file("RobloxStudio.app/Contents/MacOS/RobloxStudio", "s", 0100755)});
  ASSERT_OK(unpack_app(zip, kBuild, nullptr));
  EXPECT_TRUE(is_unpacked(kBuild.upload));
  EXPECT_FALSE(std::filesystem::exists(version_dir(kBuild.upload) / "RobloxStudio.app/old-file"));
}

TEST(Unpack, ProgressAfterEvery64thEntryInOrder) {
  for (unsigned threads : {1u, 3u, 8u}) {
    ScopedHome home;
    std::vector<ZipEntry> entries{player_executable()};
    for (int i = 1; i < 130; ++i)
      entries.push_back(ZipEntry::file(fmt::format("RobloxPlayer.app/f{}", i), std::string(i * 10, 'x')));
    write_zip(home / "p.zip", entries);
    Reports reports;
    ASSERT_OK(unpack_app_with_threads(home / "p.zip", kBuild, reports.fn(), threads));
    ASSERT_EQ(reports.calls.size(), 3u) << threads;
    EXPECT_EQ(reports.calls[0].second, 0.0);
    EXPECT_EQ(reports.calls[1].second, 64.0 / 130);
    EXPECT_EQ(reports.calls[2].second, 128.0 / 130);
  }
}

TEST(Unpack, WithoutTheExecutableNothingStays) {
  for (Edition edition : {Edition::Player, Edition::Studio}) {
    ScopedHome home;
    ScopedEdition scoped(edition);
    write_zip(home / "none.zip", {ZipEntry::file("RobloxPlayer.app/Contents/Info.plist", "x")});
    write_zip(home / "empty.zip", {});
    for (const char* name : {"none.zip", "empty.zip"}) {
      auto s = unpack_app(home / name, kBuild, nullptr);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, edition == Edition::Player
                                       ? "the download has no RobloxPlayer in it"
                                       : "the download has no RobloxStudio in it");
      EXPECT_FALSE(exists_no_follow(staging_dir(kBuild.upload)));
      EXPECT_FALSE(exists_no_follow(version_dir(kBuild.upload)));
    }
  }
}

// Hostile archives: each is refused with its message, and nothing appears
// or changes outside the staging directory.
TEST(Unpack, HostileArchivesAreRefusedAndWriteNothingOutside) {
  ScopedHome home;
  const Path outside = home / "outside";
  write_text(outside / "canary", "untouched");
  const std::string abs = (outside / "abs").string();
  std::string not_zip = "PK\x03\x04 this is no archive at all";

  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string message;
  };
  auto link = ZipEntry::link;
  auto file = [](std::string name) { return ZipEntry::file(std::move(name), "evil"); };
  ZipEntry encrypted = file("RobloxPlayer.app/e");
  encrypted.flags = 1;
  ZipEntry bad_crc = file("RobloxPlayer.app/c");
  bad_crc.crc = 0x12345678;
  ZipEntry stored_bad_crc = bad_crc;
  stored_bad_crc.method = 0;
  ZipEntry size_lie = ZipEntry::file("RobloxPlayer.app/big", std::string(100000, 'z'));
  size_lie.size = 1000;
  ZipEntry stored_size_lie = ZipEntry::file("RobloxPlayer.app/big", std::string(5000, 'z'));
  stored_size_lie.method = 0;
  stored_size_lie.size = 10;
  ZipEntry odd_method = file("RobloxPlayer.app/m");
  odd_method.method = 77;
  ZipEntry bad_link = link("RobloxPlayer.app/l", "\xff\xfe");

  const Case cases[] = {
      {"absolute name", {player_executable(), file(abs)}, "the archive has an unsafe path: " + abs},
      {"parent name", {file("../outside/evil")}, "the archive has an unsafe path: ../outside/evil"},
      {"climbing name", {file("a/../../outside/evil")},
       "the archive has an unsafe path: a/../../outside/evil"},
      {"absolute link", {link("a/l", abs)}, "the archive has an unsafe link: a/l"},
      {"top-level dot-dot link", {link("l", "..")}, "the archive has an unsafe link: l"},
      {"climbing link", {link("a/b/l", "../../../outside")}, "the archive has an unsafe link: a/b/l"},
      {"link made through a link",
       {link("a/b/l", "../.."), link("a/b/l/m", "../outside")},
       "the archive has an unsafe path: a/b/l/m"},
      {"file written through a link",
       {link("a/b/l", "../.."), file("a/b/l/evil")},
       "the archive has an unsafe path: a/b/l/evil"},
      {"directory made through a link",
       {link("a/b/l", "../.."), ZipEntry::dir("a/b/l/d/")},
       "the archive has an unsafe path: a/b/l/d/"},
      {"file over a link", {link("a/b/l", "../../../outside/canary"), file("a/b/l")},
       "the archive has an unsafe link: a/b/l"},
      {"file replacing a link of the same name", {link("a/b/l", "x"), file("a/b/l")},
       "the archive has an unsafe path: a/b/l"},
      {"escape by way of another link",
       {link("a/b/x", "../.."), link("a/b/l", "x/../../outside")},
       "the archive has an unsafe link: a/b/l"},
      {"escape by way of a later link",
       {link("a/b/l", "d/../../q"), link("a/b/d", "../..")},
       "the archive has an unsafe link: a/b/l"},
      {"link target not UTF-8", {bad_link}, "the link RobloxPlayer.app/l has a target that is not valid UTF-8"},
      {"encrypted entry", {player_executable(), encrypted},
       "unsupported Zip archive: Password required to decrypt file"},
      {"unsupported method", {odd_method}, "unsupported Zip archive: Compression method not supported"},
      {"wrong CRC", {player_executable(), bad_crc}, "Invalid checksum"},
      {"wrong CRC, stored", {player_executable(), stored_bad_crc}, "Invalid checksum"},
      {"size lie", {player_executable(), size_lie}, "File is larger than its declared uncompressed size"},
      {"size lie, stored", {player_executable(), stored_size_lie},
       "File is larger than its declared uncompressed size"},
  };
  std::filesystem::create_directories(versions_dir());
  const auto before = scan(home.home());
  for (const Case& c : cases) {
    const Path zip = home / "hostile.zip";
    write_zip(zip, c.entries);
    for (unsigned threads : {1u, 4u}) {
      auto s = unpack_app_with_threads(zip, kBuild, nullptr, threads);
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().message, c.message) << c.what;
      for (const std::string& path : scan(home.home())) {
        if (before.count(path) || path == zip.string()) continue;
        EXPECT_EQ(path.rfind(staging_dir(kBuild.upload).string(), 0), 0u)
            << c.what << ": " << path << " was created outside the staging directory";
      }
      EXPECT_EQ(read_text(outside / "canary"), "untouched") << c.what;
      EXPECT_FALSE(exists_no_follow(version_dir(kBuild.upload))) << c.what;
    }
  }

  // Damaged files: not a ZIP at all, a truncated download, a missing file.
  write_text(home / "not.zip", not_zip);
  auto s = unpack_app(home / "not.zip", kBuild, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message.rfind("damaged download: invalid Zip archive: ", 0), 0u)
      << s.error().message;
  write_zip(home / "whole.zip", {player_executable(), ZipEntry::file("RobloxPlayer.app/f", std::string(50000, 'q'))});
  std::string whole = read_text(home / "whole.zip");
  write_text(home / "cut.zip", whole.substr(0, whole.size() / 2));
  s = unpack_app(home / "cut.zip", kBuild, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message.rfind("damaged download: ", 0), 0u) << s.error().message;
  s = unpack_app(home / "missing.zip", kBuild, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "No such file or directory");
}

TEST(Unpack, ArchivesMadeByRealTools) {
  ScopedHome home;
  // Info-ZIP with -y keeps links and Unix modes.
  const Path tree = home / "tree";
  write_text(tree / "RobloxPlayer.app/Contents/MacOS/RobloxPlayer", "exe");
  std::filesystem::permissions(tree / "RobloxPlayer.app/Contents/MacOS/RobloxPlayer",
                               std::filesystem::perms(0750));
  const Path fw = tree / "RobloxPlayer.app/Contents/Frameworks/Lib.framework";
  write_text(fw / "Versions/A/Lib", "lib");
  std::filesystem::create_directory_symlink("A", fw / "Versions/Current");
  std::filesystem::create_symlink("Versions/Current/Lib", fw / "Lib");
  auto zipped = run_program("/bin/sh", {"-c", "cd \"$0\" && zip -qry ../info.zip RobloxPlayer.app", tree.string()});
  ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
  ASSERT_OK(unpack_app(home / "info.zip", kBuild, nullptr));
  const Path app = version_dir(kBuild.upload) / "Roblox.app";
  EXPECT_EQ(permissions(app / "Contents/MacOS/RobloxPlayer"), 0755);
  EXPECT_EQ(std::filesystem::read_symlink(app / "Contents/Frameworks/Lib.framework/Lib"),
            "Versions/Current/Lib");
  EXPECT_EQ(read_text(app / "Contents/Frameworks/Lib.framework/Lib"), "lib");

  // Python's zipfile: entries made on MS-DOS, a read-only one, a name ending
  // in a backslash whose attributes name a regular file.
  const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    def add(name, data, attr):
        i = zipfile.ZipInfo(name)
        i.create_system = 0
        i.external_attr = attr
        i.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(i, data)
    add("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", b"exe", 0x20)
    add("RobloxPlayer.app/Contents/readonly.txt", b"ro", 0x21)
    add("RobloxPlayer.app/Contents/Windows\\", b"", 0x20)
)";
  auto made = run_program("/usr/bin/python3", {"-c", script, (home / "py.zip").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_OK(unpack_app(home / "py.zip", kBuild, nullptr));
  EXPECT_EQ(permissions(app / "Contents/MacOS/RobloxPlayer"), 0644);
  EXPECT_EQ(permissions(app / "Contents/readonly.txt"), 0644);
  EXPECT_TRUE(quillet::is_directory(app / "Contents/Windows\\"));
}

TEST(Unpack, NamesAndLinkRules) {
  using V = std::vector<std::string>;
  const std::pair<std::string, std::optional<V>> names[] = {
      {"a/b/c", V{"a", "b", "c"}},
      {"a//./b/", V{"a", "b"}},
      {"a/../b", V{"b"}},
      {"", V{}},
      {"./", V{}},
      {"/a", std::nullopt},
      {"../a", std::nullopt},
      {"a/../../b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\\..\\..\\b", V{"a\\..\\..\\b"}},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(enclosed_components(name), expected) << name;

  const std::tuple<const char*, size_t, bool> links[] = {
      {"../../x", 3, true},  {"../../../x", 3, false}, {"..", 1, false},
      {"/x", 2, false},      {"x/../../y", 3, true},   {"a", 1, true},
      {"../..x", 2, true},
  };
  for (const auto& [target, components, allowed] : links)
    EXPECT_EQ(link_target_allowed(target, components), allowed) << target;
}

}  // namespace
}  // namespace quillet
