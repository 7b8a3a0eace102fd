/*
 * Tests the unpacker through its public functions, using ZIP files made by the test writer, by
 * Info-ZIP and by Python's zipfile. Each test sets up a ScopedHome and writes its archives under
 * it. It then checks what lands in the build's version directory, or the exact error message. Most
 * tests run once with one inflating thread and once with several, so both paths must give the same
 * result. Failure tests also check that nothing is left in the staging or version directory, or
 * anywhere else under the home. Full-disk tests run in a forked child with a small tmpfs over the
 * versions directory. Two tables at the end check the pure name and link-target rules.
 */
#include "provision/unpack.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>

#include "base/paths.h"
#include "support/lib/zip_writer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedEnv;
using testing::ScopedHome;
using testing::ZipEntry;
using testing::read_text;
using testing::run_program;
using testing::write_text;
using testing::write_zip;

// Every test unpacks into this one build, so version_dir(kBuild.upload) and
// staging_dir(kBuild.upload) are the paths its checks look at.
const Build kBuild{"0.650.1", "version-abc"};

// Mode 0100755 is a regular file with permissions 0755. Most archives carry this entry so that a
// case fails for the reason under test, not for a missing executable.
ZipEntry player_executable() {
  return ZipEntry::file("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", "#!mach-o\n", 0100755);
}

// lstat reports a link's own mode rather than its target's. Masking with 07777 keeps the setuid,
// setgid and sticky bits, so a setuid bit that survived unpacking would show. It returns 0 when
// the path is missing, which matches none of the expected modes.
mode_t permissions(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Records each progress call in order. The callback captures this object, so it must outlive the
// unpack call it is passed to.
struct Reports {
  std::vector<std::pair<std::string, std::optional<double>>> calls;
  ProgressFn fn() {
    return [this](std::string_view text, std::optional<double> fraction) {
      calls.emplace_back(std::string(text), fraction);
    };
  }
};

// Bytes that do not compress.
std::string noise(size_t size) {
  // Seeding with the size makes equal sizes give equal bytes, so archives are the same from run to
  // run. Each 64-bit draw is cut down to one char.
  std::mt19937_64 rng(size);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Runs `body` in a child process in which a tmpfs with the given mount
// options covers `dir`, a real small file system; returns what the child
// reported, or a text starting "skip: " when this machine does not allow it.
std::string in_small_file_system(const Path& dir, const std::string& options,
                                 const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "skip: pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "skip: fork";
  if (pid == 0) {
    ::close(fds[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    // The ids are read before unsharing, because inside a new user namespace they show as the
    // overflow id until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Unsharing only the mount namespace needs privilege. Only if that fails does the child try a
    // user namespace as well.
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without root, a user namespace of our own may allow the mount.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say("skip: unshare: " + errno_text(errno));
      // The kernel lets an unprivileged process write gid_map only after setgroups is denied.
      // Mapping the caller's ids onto themselves keeps the files' owner unchanged.
      write_text("/proc/self/setgroups", "deny");
      write_text("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid));
      write_text("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid));
    }
    // Making every mount private and recursive stops the tmpfs from propagating back into the
    // parent's namespace. The parent keeps seeing the directory unchanged, and the mount is gone
    // when the child exits.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      say("skip: private mounts: " + errno_text(errno));
    if (::mount("quillet-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      say("skip: tmpfs: " + errno_text(errno));
    // say always ends the child with _exit, so the child never returns into the test framework or
    // runs atexit handlers.
    say(body());
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  // Reads until end of file, which comes when the child's write end closes at exit. The parent
  // closes its own copy of the write end first, or this read would never see end of file.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return report;
}

// Every path under `root`, links not followed.
std::set<std::string> scan(const Path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // The iterator does not follow directory links by default. Any error ends the scan quietly, and
  // the paths gathered so far are returned.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.insert(it->path().string());
  return out;
}

// Fifteen entries cover directories, every mode case, a name that is not normalised, links, and
// paths outside the app. They are unpacked with 1 and then 4 threads, each time into a fresh home.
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

    // The RobloxPlayer.app directory is renamed to Roblox.app at commit. Entries beside it, such
    // as beside.txt and a/b, stay at the build's top.
    const Path app = version_dir(kBuild.upload) / "Roblox.app";
    EXPECT_FALSE(std::filesystem::exists(version_dir(kBuild.upload) / "RobloxPlayer.app"));
    EXPECT_FALSE(std::filesystem::exists(staging_dir(kBuild.upload)));
    EXPECT_TRUE(is_unpacked(kBuild.upload));
    EXPECT_EQ(read_text(app / "Contents/MacOS/RobloxPlayer"), "#!mach-o\n");
    EXPECT_EQ(read_text(version_dir(kBuild.upload) / "beside.txt"), "next to the app");
    // The stored name "RobloxPlayer.app/./Contents/x/../y" loses "." and "x/.." and lands at
    // Contents/y.
    EXPECT_EQ(read_text(app / "Contents/y"), "normalised");
    // Only 0755 and 0644 come out. Stored 0700, 0755 and setuid 04777 all become 0755. Stored
    // 0600, a mode of 0, and MS-DOS attributes, read-only or not, all become 0644.
    const std::pair<const char*, mode_t> modes[] = {
        {"Contents/MacOS/RobloxPlayer", 0755}, {"Contents/Info.plist", 0644},
        {"Contents/tool", 0755},               {"Contents/setuid", 0755},
        {"Contents/nomode", 0644},             {"Contents/dos.txt", 0644},
        {"Contents/readonly.txt", 0644},
    };
    for (const auto& [name, mode] : modes) EXPECT_EQ(permissions(app / name), mode) << name;
    // A name ending in a backslash becomes a directory, even though its stored mode is a regular
    // file's.
    EXPECT_TRUE(quillet::is_directory(app / "Contents/folder\\"));
    EXPECT_EQ(std::filesystem::read_symlink(app / "Contents/Frameworks/A.framework/Current"),
              "Versions/A");
    // Reading through Current reaches Versions/A/lib, so the link was made and resolves inside the
    // tree.
    EXPECT_EQ(read_text(app / "Contents/Frameworks/A.framework/Current/lib"), "L");
    // Link targets are kept as written, not normalised. "../../x" has two ".." segments against
    // three name components, so it stays inside the build's top.
    EXPECT_EQ(std::filesystem::read_symlink(version_dir(kBuild.upload) / "a/b/link"), "../../x");
    EXPECT_EQ(std::filesystem::read_symlink(version_dir(kBuild.upload) / "a/b/link2"), "x/../../y");
    // With 15 entries only entry 0 is a multiple of 64, so one call comes, with fraction 0/15 =
    // 0.0.
    ASSERT_EQ(reports.calls.size(), 1u);
    EXPECT_EQ(reports.calls[0].first, "Unpacking Roblox");
    EXPECT_EQ(reports.calls[0].second, 0.0);
  }
}

// The Studio edition keeps RobloxStudio.app as it is. A stale file in an existing build directory
// must vanish, so the old directory is replaced whole, not merged. A null progress function is
// accepted.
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
    // The executable plus f1 to f129 make 130 entries. Each file gets i*10 bytes, so the inflating
    // threads finish in no fixed order.
    for (int i = 1; i < 130; ++i)
      entries.push_back(ZipEntry::file(fmt::format("RobloxPlayer.app/f{}", i), std::string(i * 10, 'x')));
    write_zip(home / "p.zip", entries);
    Reports reports;
    ASSERT_OK(unpack_app_with_threads(home / "p.zip", kBuild, reports.fn(), threads));
    // Reports follow archive order, not finishing order. Entries 0, 64 and 128 give 0/130, 64/130
    // and 128/130, and the same three come whatever the thread count.
    ASSERT_EQ(reports.calls.size(), 3u) << threads;
    EXPECT_EQ(reports.calls[0].second, 0.0);
    EXPECT_EQ(reports.calls[1].second, 64.0 / 130);
    EXPECT_EQ(reports.calls[2].second, 128.0 / 130);
  }
}

// The archive is open once, its central directory read once, however many
// threads inflate.
TEST(Unpack, OneReaderServesEveryThread) {
  ScopedHome home;
  // Largest first, as they are inflated, so that reports come on the way.
  std::vector<ZipEntry> entries{ZipEntry::dir("RobloxPlayer.app/")};
  // 299 files of 15999 down to 15701 noise bytes, plus the directory and the executable, make 301
  // entries. That gives reports after entries 0, 64, 128, 192 and 256, while the four threads are
  // still inflating.
  for (int i = 1; i < 300; ++i)
    entries.push_back(ZipEntry::file(fmt::format("RobloxPlayer.app/f{}", i), noise(16000 - i)));
  entries.push_back(player_executable());
  write_zip(home / "p.zip", entries);
  // Counts this process's descriptors whose /proc link names the archive. The error_code overload
  // makes a descriptor that closes between listing and reading count as no match instead of
  // throwing.
  auto open_copies = [&] {
    size_t n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += std::filesystem::read_symlink(fd.path(), ec) == home / "p.zip";
    }
    return n;
  };
  size_t most = 0;
  ASSERT_OK(unpack_app_with_threads(home / "p.zip", kBuild, [&](std::string_view, std::optional<double>) {
    most = std::max(most, open_copies());
  }, 4));
  // Exactly one, not at most one: at report time the archive is open once, however many threads
  // share it.
  EXPECT_EQ(most, 1u);
}

TEST(Unpack, WithoutTheExecutableNothingStays) {
  // Both editions, each with an archive lacking its executable and one with no entries at all. The
  // message names the executable of the edition in use.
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
      // exists_no_follow also counts a dangling link, so neither a staging link nor a version
      // directory may be left.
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
  // The text starts with the ZIP local file header signature and then turns to junk.
  std::string not_zip = "PK\x03\x04 this is no archive at all";

  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string message;
  };
  auto link = ZipEntry::link;
  auto file = [](std::string name) { return ZipEntry::file(std::move(name), "evil"); };
  ZipEntry encrypted = file("RobloxPlayer.app/e");
  // General purpose flag bit 0 marks an entry as encrypted.
  encrypted.flags = 1;
  ZipEntry bad_crc = file("RobloxPlayer.app/c");
  bad_crc.crc = 0x12345678;
  ZipEntry stored_bad_crc = bad_crc;
  stored_bad_crc.method = 0;
  // Each declared size stays under 1 MiB, so the ratio limit cannot refuse these before inflating,
  // and the lie is found while inflating. Method 0 stores the bytes unpacked.
  ZipEntry size_lie = ZipEntry::file("RobloxPlayer.app/big", std::string(100000, 'z'));
  size_lie.size = 1000;
  ZipEntry stored_size_lie = ZipEntry::file("RobloxPlayer.app/big", std::string(5000, 'z'));
  stored_size_lie.method = 0;
  stored_size_lie.size = 10;
  ZipEntry odd_method = file("RobloxPlayer.app/m");
  odd_method.method = 77;
  ZipEntry bad_link = link("RobloxPlayer.app/l", "\xff\xfe");
  // The explicit length keeps the NUL and the "b" after it, 20 bytes in all. The expected message
  // repeats the name with its NUL.
  const std::string nul_name("RobloxPlayer.app/a\0b", 20);

  // "escape by way of a later link" passes the rule on its own: "d/../../q" has two ".." segments
  // against three components. Only once a/b/d points two levels up does l climb out, so links are
  // judged after all of them exist.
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
      {"NUL inside a name", {player_executable(), file(nul_name)}, "the archive has an unsafe path: " + nul_name},
      {"file name that comes to nothing", {player_executable(), file("a/..")},
       "the archive has an unsafe path: a/.."},
      {"link name that comes to nothing", {player_executable(), link(".", "x")},
       "the archive has an unsafe path: ."},
      {"encrypted entry", {player_executable(), encrypted},
       "unsupported Zip archive: Password required to decrypt file"},
      {"unsupported method", {odd_method}, "unsupported Zip archive: Compression method not supported"},
      {"wrong CRC", {player_executable(), bad_crc}, "Invalid checksum"},
      {"wrong CRC, stored", {player_executable(), stored_bad_crc}, "Invalid checksum"},
      {"size lie", {player_executable(), size_lie}, "File is larger than its declared uncompressed size"},
      {"size lie, stored", {player_executable(), stored_size_lie},
       "File is larger than its declared uncompressed size"},
  };
  // The versions directory exists before the snapshot, so only what an unpack creates counts as
  // new.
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
        // The archive is rewritten for each case after the snapshot, so it is the one new path
        // allowed outside staging.
        if (before.count(path) || path == zip.string()) continue;
        // rfind with position 0 equal to 0 means the path starts with the staging directory's
        // path.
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
  // Only the prefix is fixed; the rest of the message comes from the ZIP reader.
  EXPECT_EQ(s.error().message.rfind("damaged download: invalid Zip archive: ", 0), 0u)
      << s.error().message;
  write_zip(home / "whole.zip", {player_executable(), ZipEntry::file("RobloxPlayer.app/f", std::string(50000, 'q'))});
  std::string whole = read_text(home / "whole.zip");
  // Half the file drops the central directory at its end.
  write_text(home / "cut.zip", whole.substr(0, whole.size() / 2));
  s = unpack_app(home / "cut.zip", kBuild, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message.rfind("damaged download: ", 0), 0u) << s.error().message;
  s = unpack_app(home / "missing.zip", kBuild, nullptr);
  ASSERT_FALSE(s);
  // A system error names the step, the path and the errno text.
  EXPECT_EQ(s.error().message,
            "could not open " + (home / "missing.zip").string() + ": No such file or directory");
}

// The same file twice, also spelled differently: the later entry's content
// and mode win, and only it is written (a larger earlier one would otherwise
// be inflated first and overwritten, or both at once on two threads).
TEST(Unpack, ARepeatedFileTakesTheLaterEntry) {
  for (unsigned threads : {1u, 4u}) {
    ScopedHome home;
    write_zip(home / "dup.zip",
              {player_executable(), ZipEntry::file("RobloxPlayer.app/Contents/dup", "later", 0100644),
               ZipEntry::file("RobloxPlayer.app/Contents/dup", std::string(70000, 'e'), 0100755),
               ZipEntry::file("RobloxPlayer.app/./Contents/x/../dup", "latest", 0100644)});
    ASSERT_OK(unpack_app_with_threads(home / "dup.zip", kBuild, nullptr, threads));
    // The third spelling, ./Contents/x/../dup, normalises to the same path, so it wins over both
    // plain entries.
    const Path dup = version_dir(kBuild.upload) / "Roblox.app/Contents/dup";
    EXPECT_EQ(read_text(dup), "latest") << threads;
    // Mode 0644 shows the mode also comes from the last entry, not from the larger 0755 one before
    // it.
    EXPECT_EQ(permissions(dup), 0644) << threads;
  }
}

// Whichever step fails, the staging directory goes, and the message says
// what failed on which path.
TEST(Unpack, AFailureAtAnyStepRemovesTheStagingDirectory) {
  ScopedHome home;
  const std::string staging = staging_dir(kBuild.upload).string();
  ZipEntry bad_crc = ZipEntry::file("RobloxPlayer.app/c", "content");
  bad_crc.crc = 0x12345678;
  struct Case {
    const char* step;
    std::vector<ZipEntry> entries;
    std::string message;
  };
  // Each case fails at a different stage. Two links of one name clash at making the tree.
  // Directories and links are made first, so a/ is a directory when file a is created and fails
  // with "Is a directory". An entry named Roblox.app/in-the-way leaves a non-empty staging
  // Roblox.app, which the rename onto it cannot replace.
  const Case cases[] = {
      {"making the tree",
       {player_executable(), ZipEntry::link("RobloxPlayer.app/l", "x"),
        ZipEntry::link("RobloxPlayer.app/l", "y")},
       "could not make the link " + staging + "/RobloxPlayer.app/l: File exists"},
      {"checking the links",
       {player_executable(), ZipEntry::link("a/b/x", "../.."), ZipEntry::link("a/b/l", "x/../../o")},
       "the archive has an unsafe link: a/b/l"},
      {"inflating", {player_executable(), bad_crc}, "Invalid checksum"},
      {"creating a file",
       {player_executable(), ZipEntry::file("RobloxPlayer.app/a", "file"),
        ZipEntry::file("RobloxPlayer.app/a/b", "makes a a directory")},
       "could not create " + staging + "/RobloxPlayer.app/a: Is a directory"},
      {"the commit",
       {player_executable(), ZipEntry::file("Roblox.app/in-the-way", "x")},
       "could not rename " + staging + "/RobloxPlayer.app to " + staging +
           "/Roblox.app: Directory not empty"},
  };
  for (const Case& c : cases) {
    write_zip(home / "a.zip", c.entries);
    for (unsigned threads : {1u, 4u}) {
      auto s = unpack_app_with_threads(home / "a.zip", kBuild, nullptr, threads);
      ASSERT_FALSE(s) << c.step;
      EXPECT_EQ(s.error().message, c.message) << c.step;
      EXPECT_FALSE(exists_no_follow(staging_dir(kBuild.upload))) << c.step;
      EXPECT_FALSE(exists_no_follow(version_dir(kBuild.upload))) << c.step;
    }
  }
}

// A full disk, for real: a small tmpfs over the versions directory.
TEST(Unpack, AFullDiskIsToldBeforehandAndLeavesNothingBehind) {
  ScopedHome home;
  std::filesystem::create_directories(versions_dir());
  const std::string versions = versions_dir().string();
  // f_bavail times f_frsize is the space an unprivileged writer may use, given in whole MiB
  // rounded down.
  auto free_mb = [] {
    struct statvfs fs;
    if (::statvfs(versions_dir().c_str(), &fs) != 0) return uint64_t{0};
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1048576;
  };
  auto listing = [] {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator(versions_dir()))
      out += entry.path().filename().string() + " ";
    return out;
  };

  // Too little space for what the central directory declares: nothing is written.
  write_zip(home / "big.zip", {player_executable(),
                               ZipEntry::file("RobloxPlayer.app/data", noise(3 << 20))});
  // A 1 MiB tmpfs against 3 MiB of noise, which cannot be compressed, plus one block for the
  // executable. Going by the expected text, that is reported as 4 MB needed against 1 MB free.
  std::string report = in_small_file_system(versions_dir(), "size=1m", [&] {
    auto s = unpack_app_with_threads(home / "big.zip", kBuild, nullptr, 2);
    return fmt::format("{}|{} MB free|[{}]", s ? "unpacked" : s.error().message, free_mb(), listing());
  });
  // Without the rights to mount, the test is skipped rather than failed.
  if (report.starts_with("skip: ")) GTEST_SKIP() << report;
  // The free space still being 1 MB and the versions directory being empty show that the refusal
  // came before anything was written.
  EXPECT_EQ(report, "not enough free space in " + versions + ": 4 MB needed, 1 MB free|1 MB free|[]");

  // Space enough, but the disk fills up on the way (no inodes left): the
  // step and path are named, and the space is given back.
  std::vector<ZipEntry> many{player_executable()};
  for (int i = 0; i < 40; ++i)
    many.push_back(ZipEntry::file(fmt::format("RobloxPlayer.app/f{}", i), noise(5000)));
  write_zip(home / "many.zip", many);
  for (unsigned threads : {1u, 4u}) {
    // 8 MiB easily holds 40 entries of 5000 bytes, so the space check passes. 24 inodes cannot
    // hold the 40 files plus their directories, so some create fails with ENOSPC.
    report = in_small_file_system(versions_dir(), "size=8m,nr_inodes=24", [&] {
      const uint64_t before = free_mb();
      auto s = unpack_app_with_threads(home / "many.zip", kBuild, nullptr, threads);
      return fmt::format("{}|{}|[{}]", s ? "unpacked" : s.error().message, free_mb() == before,
                         listing());
    });
    // Which file runs out first depends on the threads, so only the prefix up to RobloxPlayer.app/
    // is fixed.
    const std::string start = "could not create " + staging_dir(kBuild.upload).string() + "/RobloxPlayer.app/";
    EXPECT_TRUE(report.starts_with(start)) << report;
    // "true" means the free space went back to its level before the unpack, and "[]" means the
    // versions directory is empty.
    EXPECT_TRUE(report.ends_with(": No space left on device|true|[]")) << report;
  }
}

// Limits read from the central directory before anything is written: the
// number of entries, the total they unpack to, and how tightly an entry of
// more than a megabyte is packed.
TEST(Unpack, ArchivesBeyondTheLimitsAreRefusedBeforeAnythingIsWritten) {
  ScopedHome home;
  const Path zip = home / "limits.zip";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
  };
  const Case cases[] = {
      {"too many entries",
       [&] {
         // ZipWriter adds entries one by one, so 100,001 entries need not be held in a vector. The
         // executable plus 100,000 empty stored entries exceed the limit by one.
         testing::ZipWriter writer(zip);
         writer.add(player_executable());
         ZipEntry empty = ZipEntry::file("", "");
         empty.method = 0;
         for (int i = 1; i <= 100'000; ++i) {
           empty.name = fmt::format("e{}", i);
           writer.add(empty);
         }
       },
       "the archive has 100001 entries, more than the 100000 allowed"},
      {"too much in all",
       [&] {
         testing::ZipWriter writer(zip);
         writer.add(player_executable());
         ZipEntry megabyte = ZipEntry::file("", "");
         // The declared size is exactly 1 << 20 with no content behind it. Since the ratio rule
         // covers only entries of more than 1 MiB, only the total limit can refuse these. 8193
         // declared MiB plus the executable's nine bytes are reported as 8194 MB.
         megabyte.size = 1 << 20;
         for (int i = 0; i < 8193; ++i) {
           megabyte.name = fmt::format("RobloxPlayer.app/m{}", i);
           writer.add(megabyte);
         }
       },
       "the archive unpacks to 8194 MB, more than the 8192 MB allowed"},
      {"packed too tightly",
       [&] {
         // Two MiB of deflated zeros shrink by far more than 200 to 1.
         write_zip(zip, {player_executable(),
                         ZipEntry::file("RobloxPlayer.app/zeros", std::string(2 << 20, '\0'))});
       },
       "the archive has an entry packed more tightly than 200 to 1: RobloxPlayer.app/zeros"},
      {"declared far larger than packed",
       [&] {
         ZipEntry lie = ZipEntry::file("RobloxPlayer.app/lie", noise(1000));
         // 4,000,000,000 bytes is under 8 GiB (8,589,934,592), so the total limit passes. Against
         // about 1000 packed bytes, the ratio rule refuses it.
         lie.size = 4'000'000'000u;
         write_zip(zip, {player_executable(), lie});
       },
       "the archive has an entry packed more tightly than 200 to 1: RobloxPlayer.app/lie"},
  };
  std::filesystem::create_directories(versions_dir());
  for (const Case& c : cases) {
    c.make();
    auto s = unpack_app_with_threads(zip, kBuild, nullptr, 4);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().message, c.message) << c.what;
    // The versions directory staying empty shows nothing was written, not even the staging
    // directory.
    EXPECT_TRUE(std::filesystem::is_empty(versions_dir())) << c.what;
  }
}

// Links are followed as the system follows them: a loop leads nowhere, and
// so does a chain that needs more than 64 links; every link is judged on its
// own, so in a long chain whose end climbs out, the first link near enough
// to the end is refused.
TEST(Unpack, LinkLoopsAndLongChains) {
  ScopedHome home;
  auto link = ZipEntry::link;
  // p and q point at each other, so any path through them fails to resolve and climbs nowhere. r
  // resolves through p as well, so the archive is accepted.
  std::vector<ZipEntry> loop{player_executable(), link("a/b/p", "q"), link("a/b/q", "p/x"),
                             link("a/b/r", "../b/p/..")};
  write_zip(home / "loop.zip", loop);
  EXPECT_OK(unpack_app_with_threads(home / "loop.zip", kBuild, nullptr, 2));

  // l0 -> l1 -> ... -> l69 -> ../x/.., and a/x -> .. leads to the top: l[i]
  // needs 70 - i links to climb out.
  std::vector<ZipEntry> chain{player_executable()};
  for (int i = 0; i < 69; ++i) chain.push_back(link(fmt::format("a/b/l{}", i), fmt::format("l{}", i + 1)));
  chain.push_back(link("a/b/l69", "../x/.."));
  chain.push_back(link("a/x", ".."));
  write_zip(home / "chain.zip", chain);
  auto s = unpack_app_with_threads(home / "chain.zip", kBuild, nullptr, 2);
  ASSERT_FALSE(s);
  // l[i] needs 70 - i links to climb out. l0 to l5 need more than 64 and so lead nowhere. l6 needs
  // exactly 64 and is the first refused in archive order.
  EXPECT_EQ(s.error().message, "the archive has an unsafe link: a/b/l6");

  // With a/x pointing at ".", l69's target resolves to a/.., which is the build's top, so no link
  // climbs out.
  chain.back() = link("a/x", ".");
  write_zip(home / "chain.zip", chain);
  EXPECT_OK(unpack_app_with_threads(home / "chain.zip", kBuild, nullptr, 2));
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
  // The tree is passed as $0 to sh -c. zip's -r recurses, -y stores links as links, and -q keeps
  // it quiet.
  auto zipped = run_program("/bin/sh", {"-c", "cd \"$0\" && zip -qry ../info.zip RobloxPlayer.app", tree.string()});
  ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
  ASSERT_OK(unpack_app(home / "info.zip", kBuild, nullptr));
  const Path app = version_dir(kBuild.upload) / "Roblox.app";
  // Stored 0750 comes out as 0755.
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
  // create_system 0 marks each entry as made on MS-DOS. The attribute 0x20 is the archive bit, and
  // 0x21 adds read-only.
  auto made = run_program("/usr/bin/python3", {"-c", script, (home / "py.zip").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_OK(unpack_app(home / "py.zip", kBuild, nullptr));
  // A DOS entry carries no Unix mode, so even the executable gets 0644. Unpacking into the same
  // build replaces the tree the Info-ZIP archive made.
  EXPECT_EQ(permissions(app / "Contents/MacOS/RobloxPlayer"), 0644);
  EXPECT_EQ(permissions(app / "Contents/readonly.txt"), 0644);
  EXPECT_TRUE(quillet::is_directory(app / "Contents/Windows\\"));
}

TEST(Unpack, NamesAndLinkRules) {
  using V = std::vector<std::string>;
  // An empty name and "./" come to no components at all. A backslash is not a separator, so
  // "a\\..\\..\\b" is one component and is not climbing.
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

  // The rule counts ".." segments only. "../..x" has one, since "..x" is an ordinary name. ".."
  // against one component is refused, because the count must be fewer than the components.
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
