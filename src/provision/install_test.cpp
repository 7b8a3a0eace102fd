/*
 * Drives ensure_installed, prune_versions and install_job against a loopback HttpServer that
 * answers the version lookup and serves the client archive, all inside a ScopedHome so every path
 * lands in a scratch home. Each test sets the current build with Roblox::current and lays out
 * versions by hand with make_unpacked. Where pruning must spare a build, it also starts a client
 * from that build. Then it checks the result, the recorded build, the entries left in versions and
 * how many archives were fetched.
 */
#include "provision/install.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/paths.h"
#include "provision/download.h"
#include "provision/unpack.h"
#include "support/lib/http_server.h"
#include "support/lib/zip_writer.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::HttpReply;
using testing::HttpServer;
using testing::ScopedEndpoints;
using testing::ScopedHome;
using testing::ZipEntry;
using testing::write_text;

// The version lookup's route for the player edition, which EditionNames shows is the default:
// client_type() gives MacPlayer.
const std::string kVersionPath = "/v2/client-version/MacPlayer";

// Roblox's services on one loopback server: the version answer names
// `upload`, whose archive the CDN serves.
struct Roblox {
  const ScopedHome& home;
  HttpServer server;
  ScopedEndpoints endpoints;
  // Points the listed service endpoints of the scratch home at this one server, so the lookup and
  // the download both reach it.
  explicit Roblox(const ScopedHome& h)
      : home(h),
        endpoints(h.home(), server,
                  {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2"}) {}

  // Routes a JSON answer naming `version` and `upload`, and serves a zip whose RobloxPlayer.app
  // holds an executable whose content is the upload name; the installed copy is expected under
  // Roblox.app, the installed_app_name, not under the archive's app name.
  void current(const std::string& version, const std::string& upload) {
    server.route(kVersionPath,
                 HttpReply::json(fmt::format(R"({{"version": "{}", "clientVersionUpload": "{}"}})",
                                             version, upload)));
    const Path zip = home / (upload + ".zip");
    // 0100755 is a regular file with mode 755; the unpacked executable must come out a regular
    // file for is_unpacked to accept the build.
    testing::write_zip(zip, {ZipEntry::file("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", upload, 0100755),
                             ZipEntry::file("RobloxPlayer.app/Contents/Info.plist", version)});
    HttpReply archive;
    archive.file = zip;
    // The path the download is expected to request: /mac/<upload>-RobloxPlayer.zip.
    server.route("/mac/" + upload + "-RobloxPlayer.zip", archive);
  }
  size_t downloads() const {
    size_t n = 0;
    // rfind at position 0 is a prefix test, so only archive requests under /mac/ count, never
    // version lookups.
    for (const auto& r : server.requests()) n += r.path.rfind("/mac/", 0) == 0;
    return n;
  }
};

void make_unpacked(const std::string& upload) {
  // Writing the executable file alone makes is_unpacked true for `upload`, with no archive
  // involved.
  write_text(client_executable_path(upload), upload);
}

pid_t start_client(const std::string& upload) {
  // The idle process runs from the build's Roblox.app executable path, which the prune tests
  // expect versions_in_use to report, so that build survives pruning.
  return testing::start_idle_process(
      {display(version_dir(upload) / "Roblox.app/Contents/MacOS/RobloxPlayer")});
}

// SIGKILL, then a wait for the process, so no client outlives the test.
void end_client(pid_t pid) {
  ::kill(pid, SIGKILL);
  (void)wait_for(pid);
}

// The entries of `versions`, sorted.
std::vector<std::string> version_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(versions_dir()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Install, InstallsTheCurrentBuildAndPrunesTheRest) {
  ScopedHome home;
  Roblox roblox(home);
  roblox.current("0.650", "version-b");
  // Besides an old build, versions gets a leftover staging directory, a plain file and a link to a
  // directory outside it, to show which kinds of entry pruning removes.
  make_unpacked("version-old");
  make_unpacked("version-used");
  write_text(versions_dir() / ".staging-version-x/half", "left by a failed unpacking");
  write_text(versions_dir() / "notes.txt", "a plain file stays");
  write_text(home / "precious/file", "kept");
  std::filesystem::create_directory_symlink(home / "precious", versions_dir() / "link");
  // version-used is spared by pruning only while this client runs.
  pid_t client = start_client("version-used");

  std::vector<std::string> texts;
  // Keeps the first nine characters of each progress text and drops repeats, so the check sees the
  // phases in order rather than every update.
  auto build = ensure_installed(true, [&](std::string_view text, std::optional<double>) {
    if (texts.empty() || texts.back() != text.substr(0, 9)) texts.emplace_back(text.substr(0, 9));
  });
  // Ended before the assertions, since a failing ASSERT returns from the test and would leave the
  // process running.
  end_client(client);
  ASSERT_OK(build);
  EXPECT_EQ(*build, (Build{"0.650", "version-b"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Checking ", "Downloadi", "Unpacking"}));
  EXPECT_EQ(read_installed_build(), *build);
  EXPECT_TRUE(std::filesystem::exists(version_dir("version-b") / "Roblox.app"));
  // The archive is unlinked only after a successful unpack; FailuresAreFinishedSentences shows it
  // kept when unpacking fails.
  EXPECT_FALSE(exists_no_follow(archive_path(*build)));
  EXPECT_FALSE(exists_no_follow(version_dir("version-old")));
  EXPECT_FALSE(exists_no_follow(versions_dir() / ".staging-version-x"));
  // The link is pruned while the directory it points to keeps its file, because remove_all removes
  // the link itself.
  EXPECT_FALSE(exists_no_follow(versions_dir() / "link"));
  EXPECT_TRUE(exists_no_follow(version_dir("version-used")));
  // prune_versions skips regular files.
  EXPECT_TRUE(exists_no_follow(versions_dir() / "notes.txt"));
  EXPECT_EQ(testing::read_text(home / "precious/file"), "kept");

  // From B to C with no client running: the used build goes as well.
  roblox.current("0.651", "version-c");
  // With the client ended, version-used is no longer in use; version-b goes too, being neither
  // kept nor used.
  ASSERT_OK(ensure_installed(true, nullptr));
  EXPECT_EQ(version_names(), (std::vector<std::string>{"notes.txt", "version-c"}));
}

// Two installs at once (two links opened, or a launch during an update):
// one downloads and unpacks, the other waits and takes the complete build.
TEST(Install, TwoInstallsAtOnceBothEndWithTheCompleteBuild) {
  ScopedHome home;
  Roblox roblox(home);
  roblox.current("0.650", "version-b");
  make_unpacked("version-old");
  ASSERT_OK(write_installed_build(Build{"0.600", "version-old"}));
  // A slow download, so that the two overlap.
  std::string data(256 << 10, '\0');
  // Each step of a simple multiplicative generator yields one byte from its top bits, so the
  // 262144 bytes (256 << 10) vary and the final content check is meaningful.
  uint32_t x = 1;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const Path zip = home / "big.zip";
  testing::write_zip(zip, {ZipEntry::file("RobloxPlayer.app/Contents/MacOS/RobloxPlayer", "b", 0100755),
                           ZipEntry::file("RobloxPlayer.app/Contents/data", data, 0100644)});
  HttpReply slow;
  slow.file = zip;
  // Served in 16384-byte blocks with a 30 ms delay_blocks setting; the data alone spans 16 blocks,
  // so the first download stays open while the second thread reaches the lock.
  slow.block_size = 16384;
  slow.delay_blocks = std::chrono::milliseconds(30);
  roblox.server.route("/mac/version-b-RobloxPlayer.zip", slow);

  // Optional results show whether each thread assigned its result at all.
  std::optional<Result<Build>> first, second;
  // Both calls look up the version before locking. Whichever takes the lock first downloads and
  // unpacks; the other, once it holds the lock, finds version-b unpacked and only records and
  // prunes.
  std::thread other([&] { second = ensure_installed(true, nullptr); });
  first = ensure_installed(true, nullptr);
  other.join();
  // Three dereferences: pointer to optional, optional to Result, Result to Build.
  for (const auto* result : {&first, &second}) {
    ASSERT_TRUE(*result);
    ASSERT_OK(**result);
    EXPECT_EQ(***result, (Build{"0.650", "version-b"}));
  }
  // One archive request in all proves the waiting install fetched no copy of its own.
  EXPECT_EQ(roblox.downloads(), 1u);
  EXPECT_EQ(read_installed_build(), (Build{"0.650", "version-b"}));
  EXPECT_TRUE(testing::read_text(version_dir("version-b") / "Roblox.app/Contents/data") == data);
  EXPECT_FALSE(exists_no_follow(version_dir("version-old")));
  EXPECT_FALSE(exists_no_follow(staging_dir("version-b")));
}

TEST(Install, UsesWhatIsThereWhenItNeedNotOrCannotAsk) {
  ScopedHome home;
  Roblox roblox(home);
  roblox.current("0.700", "version-new");
  make_unpacked("version-old");
  ASSERT_OK(write_installed_build(Build{"0.600", "version-old"}));

  // check false: nothing is contacted, even with a newer build out.
  bool reported = false;
  // With check false and a readable record, install_current returns before the lookup, so no
  // request reaches the server and the progress callback never runs.
  auto build = ensure_installed(false, [&](std::string_view, std::optional<double>) { reported = true; });
  ASSERT_OK(build);
  EXPECT_EQ(build->upload, "version-old");
  EXPECT_FALSE(reported);
  EXPECT_TRUE(roblox.server.requests().empty());

  // No network: the installed build, without an error.
  ScopedEndpoints offline(home.home(), {{"clientsettings", testing::refused_url()},
                                        {"clientsettings_direct", testing::refused_url()}});
  build = ensure_installed(true, nullptr);
  ASSERT_OK(build);
  EXPECT_EQ(build->upload, "version-old");

  // No network and nothing installed: the lookup's message.
  std::filesystem::remove(installed_json_path());
  // With installed.json removed there is no build to fall back on, so the lookup's error comes
  // through; only its prefix is checked, since the rest is the connection error.
  build = ensure_installed(true, nullptr);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message.rfind("could not ask Roblox for the current version (", 0), 0u)
      << build.error().message;
}

// An update cut off between unpacking and pruning leaves the new build
// unpacked and the old one recorded. The next finishes it: the new build is
// recorded without a download, and the others go but for one in use.
TEST(Install, AnUnpackedCurrentBuildIsRecordedAndTheOthersPruned) {
  ScopedHome home;
  Roblox roblox(home);
  // The answer's version text matches no recorded one; the recorded build takes it from the
  // answer, because install_current builds the Build from the answer.
  roblox.current("0.650 (rebuilt)", "version-b");
  make_unpacked("version-b");
  make_unpacked("version-old");
  make_unpacked("version-used");
  ASSERT_OK(write_installed_build(Build{"0.600", "version-old"}));
  pid_t client = start_client("version-used");
  // is_unpacked finds version-b's executable, so install_current records the answer and prunes
  // without downloading.
  auto build = ensure_installed(true, nullptr);
  end_client(client);
  ASSERT_OK(build);
  EXPECT_EQ(read_installed_build(), (Build{"0.650 (rebuilt)", "version-b"}));
  EXPECT_EQ(roblox.downloads(), 0u);
  // version-old goes, and version-used stays for the running client.
  EXPECT_EQ(version_names(), (std::vector<std::string>{"version-b", "version-used"}));
}

TEST(Install, FailuresAreFinishedSentences) {
  ScopedHome home;
  Roblox roblox(home);
  roblox.current("0.650", "version-b");
  // The archive is not there at all, then it lacks the client.
  roblox.server.route("/mac/version-b-RobloxPlayer.zip", HttpReply::status_only(404));
  auto build = ensure_installed(true, nullptr);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message.rfind("could not download Roblox (", 0), 0u) << build.error().message;

  const Path empty = home / "empty.zip";
  // A zip lacking the app makes the unpack step fail after a successful download.
  testing::write_zip(empty, {ZipEntry::file("readme", "x")});
  HttpReply archive;
  archive.file = empty;
  roblox.server.route("/mac/version-b-RobloxPlayer.zip", archive);
  build = ensure_installed(true, nullptr);
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().message, "the download has no RobloxPlayer in it");
  // install_current returns on the unpack error before it reaches the unlink.
  EXPECT_TRUE(exists_no_follow(archive_path(Build{"0.650", "version-b"})));  // kept for a look
  // Nothing is recorded, since recording follows only a complete unpack.
  EXPECT_FALSE(read_installed_build());
}

TEST(Install, TheJobSendsProgressThenOneResultThenCloses) {
  ScopedHome home;
  Roblox roblox(home);
  roblox.current("0.650", "version-b");
  auto [sender, receiver] = make_channel<WorkerMessage<Build>>();
  // The job runs on a detached thread; only the receiver sees its messages.
  std::thread(install_job, std::move(sender)).detach();

  std::vector<std::string> seen;
  std::optional<Result<Build>> result;
  // drain is expected to collect messages until the channel closes; any message after the finished
  // one fails the test.
  for (const auto& message : testing::drain(receiver)) {
    ASSERT_FALSE(result) << "nothing may follow the finished message";
    if (auto* p = message.as_progress()) {
      if (seen.empty() || seen.back() != p->text.substr(0, 9)) seen.push_back(p->text.substr(0, 9));
    } else {
      result = message.as_finished()->result;
    }
  }
  WorkerMessage<Build> out;
  // Closed, since install_job has dropped its sender.
  EXPECT_EQ(receiver.try_receive(out), Poll::Closed);
  ASSERT_TRUE(result);
  ASSERT_OK(*result);
  EXPECT_EQ((*result)->upload, "version-b");
  EXPECT_EQ(seen, (std::vector<std::string>{"Checking ", "Downloadi", "Unpacking"}));
}

TEST(Install, AJobWhoseWindowIsGoneStillFinishes) {
  ScopedHome home;
  Roblox roblox(home);
  roblox.current("0.650", "version-b");
  auto channel = make_channel<WorkerMessage<Build>>();
  { auto gone = std::move(channel.second); }
  // Runs on this thread and returns only after the install is done.
  install_job(std::move(channel.first));
  EXPECT_EQ(read_installed_build(), (Build{"0.650", "version-b"}));
}

}  // namespace
}  // namespace quillet
