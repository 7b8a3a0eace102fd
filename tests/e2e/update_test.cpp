// `update` run as a user would, against loopback stand-ins of Roblox's
// client-settings service and setup CDN.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/edition.h"
#include "base/paths.h"
#include "platform/spawn.h"
#include "provision/installed.h"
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
using testing::read_text;
using testing::run_program;

// Per-edition names: client_type goes into the version URL, archive into the CDN path, app_in_zip
// is the bundle's name inside the zip, app is its installed name under versions/<upload>/, and
// product is the name shown in messages.
struct Edition_ {
  Edition edition;
  std::string program;
  std::string client_type, archive, app_in_zip, app, executable, product;
};

// Player comes first and Studio second; the tests pick editions by this order with front(), [0]
// and [1].
std::vector<Edition_> editions() {
  return {{Edition::Player, testing::player_program(), "MacPlayer", "RobloxPlayer.zip",
           "RobloxPlayer.app", "Roblox.app", "RobloxPlayer", "Roblox"},
          {Edition::Studio, testing::studio_program(), "MacStudio", "RobloxStudioApp.zip",
           "RobloxStudio.app", "RobloxStudio.app", "RobloxStudio", "Roblox Studio"}};
}

// The edition's data directory as the programs see it.
Path data_of(const ScopedHome& home, const Edition_& e) {
  return home / (e.edition == Edition::Player ? "data/quillet" : "data/quillet-studio");
}

// Serves the version answer for the edition, and under /mac/<upload>-<archive> a zip built at
// home/<upload>.zip. That zip holds a directory, a 300000-byte executable with mode 0100755
// (regular file, rwxr-xr-x) and a symlink Current pointing at MacOS, so the tests can check that
// mode and link survive unpacking.
void serve_build(HttpServer& server, const ScopedHome& home, const Edition_& e,
                 const std::string& version, const std::string& upload) {
  server.route("/v2/client-version/" + e.client_type,
               HttpReply::json(fmt::format(R"({{"version": "{}", "clientVersionUpload": "{}"}})",
                                           version, upload)));
  const Path zip = home / (upload + ".zip");
  testing::write_zip(zip, {ZipEntry::dir(e.app_in_zip + "/"),
                           ZipEntry::file(e.app_in_zip + "/Contents/MacOS/" + e.executable,
                                          std::string(300000, 'm'), 0100755),
                           ZipEntry::link(e.app_in_zip + "/Contents/Current", "MacOS")});
  HttpReply archive;
  archive.file = zip;
  server.route("/mac/" + upload + "-" + e.archive, archive);
}

pid_t start_client(const Path& executable) {
  return testing::start_idle_process({display(executable)});
}

TEST(Update, InstallsTheCurrentBuildAndKeepsOneInUse) {
  for (const Edition_& e : editions()) {
    ScopedHome home;
    HttpServer server;
    ScopedEndpoints endpoints(home.home(), server,
                              {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2"});
    const Path versions = data_of(home, e) / "versions";
    // Two old builds exist; a client runs from version-used, so the update must keep that one and
    // delete only version-old.
    for (const char* old : {"version-old", "version-used"})
      testing::write_text(versions / old / e.app / "Contents/MacOS" / e.executable, "old");
    pid_t client = start_client(versions / "version-used" / e.app / "Contents/MacOS" / e.executable);

    serve_build(server, home, e, "0.650.1", "version-new");
    auto r = run_program(e.program, {"update"});
    ::kill(client, SIGKILL);
    (void)wait_for(client);

    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string done = "\n" + e.product + " 0.650.1 is installed\n";
    // Guards the substr below, which would throw if stderr were shorter than the expected ending.
    ASSERT_GE(r.err.size(), done.size());
    EXPECT_EQ(r.err.substr(r.err.size() - done.size()), done);
    // An rfind at position 0 returning 0 is a starts-with check.
    EXPECT_EQ(r.err.rfind("Checking for " + e.product + " updates\n", 0), 0u) << r.err;
    // 300000 bytes is less than one MB, hence "(0 MB)"; each progress step begins with '\r' to
    // redraw one terminal line.
    EXPECT_NE(r.err.find("\rDownloading " + e.product + " 0.650.1 (0 MB) 100%   "), std::string::npos);
    EXPECT_NE(r.err.find("\rUnpacking " + e.product + "   0%   "), std::string::npos);

    EXPECT_TRUE(std::filesystem::is_regular_file(versions / "version-new" / e.app / "Contents/MacOS" / e.executable));
    EXPECT_EQ(std::filesystem::read_symlink(versions / "version-new" / e.app / "Contents/Current"), "MacOS");
    EXPECT_EQ(read_text(data_of(home, e) / "installed.json"),
              "{\n  \"version\": \"0.650.1\",\n  \"upload\": \"version-new\"\n}");
    // The cache directory is named after the data directory's last part, quillet or
    // quillet-studio. The downloaded archive must be gone once the build is installed.
    EXPECT_FALSE(std::filesystem::exists(home / "cache" / data_of(home, e).filename() / "downloads" /
                                         ("version-new-" + e.archive)));
    EXPECT_FALSE(std::filesystem::exists(versions / "version-old"));
    EXPECT_TRUE(std::filesystem::exists(versions / "version-used"));
  }
}

// Two updates at once: both end with the complete build installed, the
// second having waited for the first.
TEST(Update, TwoAtOnce) {
  const Edition_ e = editions().front();
  ScopedHome home;
  HttpServer server;
  ScopedEndpoints endpoints(home.home(), server,
                            {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2"});
  serve_build(server, home, e, "0.650.1", "version-new");
  // Incompressible and slow, so that the two overlap.
  std::string data(256 << 10, '\0');
  uint32_t x = 7;
  // A fixed-seed linear congruential step, keeping its top byte, gives the same bytes on every
  // run.
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const Path zip = home / "slow.zip";
  testing::write_zip(zip, {ZipEntry::file(e.app_in_zip + "/Contents/MacOS/" + e.executable, "x", 0100755),
                           ZipEntry::file(e.app_in_zip + "/Contents/data", data)});
  HttpReply slow;
  slow.file = zip;
  slow.block_size = 16384;
  // 256 KiB in 16 KiB blocks is 16 blocks, so with 30 ms after each the download lasts about half
  // a second, long enough for the two runs to overlap.
  slow.delay_blocks = std::chrono::milliseconds(30);
  // This route replaces the one serve_build set for the same path, so the slow zip is what both
  // runs see.
  server.route("/mac/version-new-" + e.archive, slow);

  testing::RunResult results[2];
  // One run on a thread and one on the test's thread; which one gets the lock first is left open.
  std::thread second([&] { results[1] = run_program(e.program, {"update"}); });
  results[0] = run_program(e.program, {"update"});
  second.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n" + e.product + " 0.650.1 is installed\n")) << r.err;
  }
  // Only one download: the run that waited found the build already installed.
  EXPECT_EQ(server.hits("/mac/version-new-" + e.archive), 1u);
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 256 KiB strings.
  EXPECT_TRUE(read_text(data_of(home, e) / "versions/version-new" / e.app / "Contents/data") == data);
  EXPECT_EQ(read_text(data_of(home, e) / "installed.json"),
            "{\n  \"version\": \"0.650.1\",\n  \"upload\": \"version-new\"\n}");
}

TEST(Update, WithoutNetwork) {
  for (const Edition_& e : editions()) {
    ScopedHome home;
    const std::string dead = testing::refused_url();
    // Both version endpoints refuse connections, so both lookups fail.
    ScopedEndpoints endpoints(home.home(), {{"clientsettings", dead},
                                            {"clientsettings_direct", dead}});
    const std::string path = "/v2/client-version/" + e.client_type;

    // Nothing installed: both failures, and no hint without a channel.
    auto r = run_program(e.program, {"update"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string program = e.edition == Edition::Player ? "quillet" : "quillet-studio";
    const std::string of = e.edition == Edition::Player ? "" : " of Roblox Studio";
    // The message names the first failed URL, and the check below finds the second one, joined by
    // "; ", before the closing parenthesis.
    const std::string start = "Checking for " + e.product + " updates\n\n" + program +
                              ": could not ask Roblox for the current version" + of + " (" + dead +
                              path + ": ";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; " + dead + path + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n");

    // On a channel: its name in the address and the hint at the end.
    r = run_program(e.program, {"update"}, {"QUILLET_CHANNEL=zTester"});
    const std::string hint = "); if the account has left the zTester channel, remove " +
                             (home / "config" / program / "channel").string() + "\n";
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    EXPECT_NE(r.err.find(path + "/channel/zTester: "), std::string::npos);

    // A build installed: it is used.
    testing::write_text(data_of(home, e) / "versions/version-1" / e.app / "Contents/MacOS" / e.executable, "x");
    // The record may be compact JSON; when the lookup fails, this installed build is reported as
    // installed and the exit code is 0.
    testing::write_text(data_of(home, e) / "installed.json",
                        R"({"version": "0.600", "upload": "version-1"})");
    r = run_program(e.program, {"update"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Checking for " + e.product + " updates\n\n" + e.product + " 0.600 is installed\n");
  }
}

TEST(Update, ABrokenEndpointsFileIsReported) {
  ScopedHome home;
  // This file, giving only clientsettings, is refused; the message names the file and the variable
  // that pointed at it.
  testing::write_text(home / "endpoints.json", R"({"clientsettings": "http://127.0.0.1:1/"})");
  auto r = run_program(testing::player_program(), {"update"},
                       {"QUILLET_ENDPOINTS=" + (home / "endpoints.json").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\nquillet: the endpoints file " + (home / "endpoints.json").string() +
                       " (QUILLET_ENDPOINTS) is not valid: "),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A version answer may carry anything; a terminal must not act on what the
// program shows of it, now (the failure, the progress, the outcome) or later
// (status, from installed.json).
TEST(Update, ControlCharactersFromTheAnswerAreShownEscaped) {
  const Edition_ e = editions()[0];
  ScopedHome home;
  HttpServer server;
  ScopedEndpoints endpoints(home.home(), server,
                            {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2"});
  // True when the text holds no byte below 0x20 other than '\n' and '\r', and no DEL (0x7f).
  auto no_raw_controls = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == '\x7f';
    });
  };

  // The JSON escapes decode to CR, LF, ESC, BEL and DEL inside the upload name, which the program
  // then puts into the download URL.
  server.route("/v2/client-version/" + e.client_type,
               HttpReply::json(R"({"version": "0.1", "clientVersionUpload": "version-a\r\nb\u001b]0;x\u0007\u007f"})"));
  auto r = run_program(e.program, {"update"});
  EXPECT_EQ(r.exit_code, 1);
  // Each control byte appears as a visible escape in the failing URL: \r, \n, \x1b, \x07, \x7f.
  EXPECT_NE(r.err.find("/mac/version-a\\r\\nb\\x1b]0;x\\x07\\x7f-RobloxPlayer.zip: "), std::string::npos) << r.err;
  EXPECT_TRUE(no_raw_controls(r.err)) << r.err;
  // Stricter than the lambda above: no raw '\r' at all, since a download that failed draws no
  // progress line.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("Checking for Roblox updates\n\nquillet: could not download Roblox (", 0), 0u) << r.err;
  // Exactly three newlines: after the checking line, the blank line, and the message's end; the
  // upload's own LF added none.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;

  // The version, put into JSON as written, decodes to ESC [2J followed by a line feed.
  serve_build(server, home, e, R"(0.2\u001b[2J\n)", "version-b");
  r = run_program(e.program, {"update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\rDownloading Roblox 0.2\\x1b[2J\\n (0 MB) 100%   "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("%   \nRoblox 0.2\\x1b[2J\\n is installed\n")) << r.err;
  EXPECT_TRUE(no_raw_controls(r.err)) << r.err;

  // A later status, which reads the version back from installed.json, escapes it in the same way.
  auto status = run_program(e.program, {"status"});
  EXPECT_NE(status.out.find("\nroblox:   0.2\\x1b[2J\\n (version-b)\n"), std::string::npos) << status.out;
  EXPECT_TRUE(no_raw_controls(status.out)) << status.out;
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Polls until `done` holds, for at most `limit` (as long as the other tests'
// waits: a loaded machine stretches every step); answers whether it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  // The deadline uses the steady clock, so a change to the wall clock cannot end the wait early or
  // stretch it.
  const auto end = std::chrono::steady_clock::now() + limit;
  // done is checked before the deadline, so a condition that holds by the last poll still returns
  // true.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A program started with one command word, its standard output and error
// going to one file.
struct Started {
  pid_t pid = -1;
  Path output;
  // The file is read again on each call, so polling sees output as the child writes it.
  std::string text() const { return read_text(output); }
  int finish() const {
    auto status = wait_for(pid);
    // Gives -1 when there is no status, or when the child ended without an exit code, as when a
    // signal killed it.
    return status && status->code() ? *status->code() : -1;
  }
};

Started start(const std::string& program, const std::string& word, const Path& output) {
  // O_TRUNC empties output left from an earlier loop pass; O_CLOEXEC keeps this descriptor out of
  // other programs the test starts.
  UniqueFd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  SpawnRequest request = command(program, {word});
  // With stdin on null, the program cannot wait for input from a terminal.
  request.in = Stdio::null();
  request.out = Stdio::file(file.get());
  // Output and error share one descriptor, so the file shows both streams in the order they were
  // written.
  request.err = Stdio::file(file.get());
  auto child = spawn(request);
  if (!child) std::abort();
  return Started{child->pid, output};
}

// A repair and an update at once, in either order: the program that comes
// second waits for the install lock before it changes anything, and the two
// leave one whole build, recorded. The first download is held until the
// second program waits on the lock, so the order is the test's, not the
// scheduler's.
TEST(Update, ARepairAndAnUpdateAtOnceLeaveOneWholeBuild) {
  const Edition_ e = editions()[1];  // Studio's repair ends with the build it installed
  const std::string executable = e.app + "/Contents/MacOS/" + e.executable;
  // The line the program that comes second prints while it waits for the lock.
  const std::string waiting = "Waiting for another install of " + e.product + " to finish\n";
  for (const bool update_first : {true, false}) {
    SCOPED_TRACE(update_first ? "update first" : "repair first");
    ScopedHome home;
    const Path data = data_of(home, e);
    testing::write_text(data / "versions/version-old" / executable, "old");
    // The old build is installed and recorded, so the test can see whether a waiting program
    // changed anything.
    testing::write_text(data / "installed.json", R"({"version": "0.600", "upload": "version-old"})");
    const std::string old_record = read_text(data / "installed.json");
    // Atomic because the server's handler counts on its own thread while the test polls the count.
    std::atomic<int> downloads{0};
    HttpServer server;
    ScopedEndpoints endpoints(home.home(), server,
                              {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2"});
    serve_build(server, home, e, "0.650.1", "version-new");
    testing::Gate first_download;  // opens before the server stops
    // Only the first request is held at the gate; any later download is served at once.
    server.route("/mac/version-new-" + e.archive, [&, zip = home / "version-new.zip"](const testing::HttpRequest&) {
      if (downloads++ == 0) first_download.wait();
      HttpReply archive;
      archive.file = zip;
      return archive;
    });

    const Started first = start(e.program, update_first ? "update" : "repair", home / "first.txt");
    // The first download has started, so the first program already holds the install lock.
    ASSERT_TRUE(eventually([&] { return downloads == 1; })) << first.text();
    const Started second = start(e.program, update_first ? "repair" : "update", home / "second.txt");
    // The second program is now blocked on the lock; only then is the first download let through.
    ASSERT_TRUE(eventually([&] { return second.text().find(waiting) != std::string::npos; })) << second.text();
    if (update_first) {
      // A repair that waits has not touched the build yet.
      EXPECT_EQ(read_text(data / "versions/version-old" / executable), "old");
      EXPECT_EQ(read_text(data / "installed.json"), old_record);
    }
    first_download.open();
    EXPECT_EQ(first.finish(), 0) << first.text();
    EXPECT_EQ(second.finish(), 0) << second.text();

    const Started& update = update_first ? first : second;
    const Started& repair = update_first ? second : first;
    EXPECT_TRUE(update.text().ends_with("\n" + e.product + " 0.650.1 is installed\n")) << update.text();
    EXPECT_TRUE(repair.text().ends_with("\n" + e.product + " 0.650.1 is installed again\n")) << repair.text();
    // A repair after the update downloads the build again; an update after
    // the repair takes the repair's.
    EXPECT_EQ(downloads, update_first ? 2 : 1);
    // directory_iterator gives entries in no set order; with exactly one entry expected, the order
    // does not matter.
    std::vector<std::string> builds;
    for (const auto& entry : std::filesystem::directory_iterator(data / "versions"))
      builds.push_back(entry.path().filename().string());
    // version-old is removed in both orders, leaving only the new build.
    EXPECT_EQ(builds, std::vector<std::string>{"version-new"});
    // The full 300000-byte executable proves the build is whole, not cut short by the other
    // program.
    EXPECT_EQ(read_text(data / "versions/version-new" / executable), std::string(300000, 'm'));
    EXPECT_EQ(std::filesystem::read_symlink(data / "versions/version-new" / e.app / "Contents/Current"), "MacOS");
    EXPECT_EQ(read_text(data / "installed.json"), "{\n  \"version\": \"0.650.1\",\n  \"upload\": \"version-new\"\n}");
  }
}

}  // namespace
}  // namespace quillet
