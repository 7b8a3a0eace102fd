/*
 * Tests the archive download against three local HTTP servers registered as the setup endpoints,
 * each test under a fresh home. It covers falling back to the next host, progress reports,
 * replacing whatever holds the partial file's name, how failures are reported, Content-Length
 * parsing, the channel path and edition name, time limits, and a downloads directory that cannot
 * be made.
 */
#include "provision/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/paths.h"
#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::HttpServer;
using testing::ScopedEdition;
using testing::ScopedEndpoints;
using testing::ScopedEnv;
using testing::ScopedHome;
using testing::read_text;

// The version shows in the progress text; the upload names the URL path and the files.
const Build kBuild{"0.650.1", "version-abc"};
const std::string kPath = "/mac/version-abc-RobloxPlayer.zip";

// Builds `size` bytes from each byte's position. Byte 0 is NUL, so the body is binary.
std::string payload(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 131 + (i >> 9));
  return s;
}

struct Reports {
  std::vector<std::pair<std::string, std::optional<double>>> calls;
  ProgressFn fn() {
    return [this](std::string_view text, std::optional<double> fraction) {
      calls.emplace_back(std::string(text), fraction);
    };
  }
};

// Three CDN hosts on their own servers.
struct Cdn {
  HttpServer main, alt1, alt2;
  std::unique_ptr<ScopedEndpoints> endpoints;
  // The servers are declared before `endpoints`, so they are constructed before their base URLs
  // are registered under the home.
  explicit Cdn(const ScopedHome& home)
      : endpoints(std::make_unique<ScopedEndpoints>(
            home.home(), std::map<std::string, std::string>{{"setup", main.base_url()},
                                                            {"setup_alt1", alt1.base_url()},
                                                            {"setup_alt2", alt2.base_url()}})) {}
};

TEST(Download, TheNextHostServesWhenTheMainHostFails) {
  ScopedHome home;
  Cdn cdn(home);
  const std::string body = payload(3145728);
  // A 404 is a failed request, so the next host is tried.
  cdn.main.route(kPath, HttpReply::status_only(404));
  // Pauses between half-megabyte blocks, so that one report falls exactly halfway.
  HttpReply paced = HttpReply::text(body);
  // The body is sent in six half-megabyte blocks. After the third, 1572864 of 3145728 bytes are
  // in: fraction 0.5, shown as 1 MB.
  paced.block_size = 524288;
  paced.delay_blocks = 30ms;
  cdn.alt1.route(kPath, paced);
  cdn.alt2.route(kPath, HttpReply::text("never asked"));
  // A partial file of an earlier run is truncated, not appended to.
  testing::write_text(downloads_dir() / "version-abc-RobloxPlayer.zip.part", payload(5000000));

  Reports reports;
  auto archive = download_client_archive(kBuild, reports.fn());
  ASSERT_OK(archive);
  EXPECT_EQ(*archive, home / "cache/quillet/downloads/version-abc-RobloxPlayer.zip");
  EXPECT_TRUE(read_text(*archive) == body);
  EXPECT_FALSE(exists_no_follow(downloads_dir() / "version-abc-RobloxPlayer.zip.part"));
  EXPECT_EQ(cdn.main.hits(kPath), 1u);
  EXPECT_EQ(cdn.alt1.hits(kPath), 1u);
  EXPECT_TRUE(cdn.alt2.requests().empty());

  // A report after every block; the fraction follows the bytes, the MB are rounded down.
  ASSERT_GE(reports.calls.size(), 3145728u / 65536);
  double last = 0;
  for (const auto& [text, fraction] : reports.calls) {
    ASSERT_TRUE(fraction);
    EXPECT_GT(*fraction, last);
    last = *fraction;
    // Recovers the byte count from the fraction, rounded to the nearest byte, to check the MB
    // figure. For example, 0.5 gives 1572864 bytes, which is 1 MB.
    const uint64_t bytes = static_cast<uint64_t>(*fraction * 3145728 + 0.5);
    EXPECT_EQ(text, fmt::format("Downloading Roblox 0.650.1 ({} MB)", bytes / 1048576));
  }
  EXPECT_EQ(reports.calls.back(), (std::pair<std::string, std::optional<double>>{
                                      "Downloading Roblox 0.650.1 (3 MB)", 1.0}));
  bool halfway = false;
  for (const auto& [text, fraction] : reports.calls)
    if (fraction == 0.5) halfway = text == "Downloading Roblox 0.650.1 (1 MB)";
  EXPECT_TRUE(halfway);
}

// Whatever holds the partial file's name is replaced: a link is not written
// through, a FIFO is neither waited on nor written into.
TEST(Download, WhatHoldsThePartialFilesNameIsReplaced) {
  const Path partial = "version-abc-RobloxPlayer.zip.part";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    ScopedHome home;
    Cdn cdn(home);
    cdn.main.route(kPath, HttpReply::text("the archive"));
    testing::write_text(home / "victim", "not to be written");
    std::filesystem::create_directories(downloads_dir());
    // Each round puts one object at the partial file's name: a FIFO, or a link to a file outside
    // the downloads directory.
    if (fifo) ASSERT_EQ(::mkfifo((downloads_dir() / partial).c_str(), 0600), 0);
    else std::filesystem::create_symlink(home / "victim", downloads_dir() / partial);
    // With a reader on the FIFO, a write into it would not wait but land there.
    UniqueFd reader(::open((downloads_dir() / partial).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

    auto archive = download_client_archive(kBuild, nullptr);
    ASSERT_OK(archive);
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(*archive)));
    EXPECT_EQ(read_text(*archive), "the archive");
    EXPECT_EQ(read_text(home / "victim"), "not to be written");
    EXPECT_FALSE(exists_no_follow(downloads_dir() / partial));
  }
}

TEST(Download, OnlyTheLastFailureIsReported) {
  ScopedHome home;
  Cdn cdn(home);
  HttpReply cut = HttpReply::text(payload(300000));
  // Sends 100000 of the 300000 announced bytes, then closes.
  cut.close_after = 100000;
  cdn.main.route(kPath, HttpReply::status_only(503));
  cdn.alt1.route(kPath, HttpReply::status_only(404));
  cdn.alt2.route(kPath, cut);
  auto archive = download_client_archive(kBuild, nullptr);
  ASSERT_FALSE(archive);
  // The earlier hosts' 503 and 404 are dropped; only the last URL and its failure are named.
  EXPECT_EQ(archive.error().message,
            "could not download Roblox (" + cdn.alt2.base_url() + kPath + ": the download stopped early)");
  EXPECT_FALSE(exists_no_follow(downloads_dir() / "version-abc-RobloxPlayer.zip.part"));
  EXPECT_FALSE(exists_no_follow(archive_path(kBuild)));

  // A status error on the last host is reported in the HTTP client's own words.
  cdn.alt2.route(kPath, HttpReply::status_only(500));
  EXPECT_EQ(download_client_archive(kBuild, nullptr).error().message,
            "could not download Roblox (" + cdn.alt2.base_url() + kPath + ": http status: 500)");
}

// A body that ends cleanly short of its length stopped early; a connection
// reset after the headers is the transfer's own error.
TEST(Download, AFailureAfterTheHeadersIsNamedByWhatHappened) {
  ScopedHome home;
  Cdn cdn(home);
  cdn.main.route(kPath, HttpReply::status_only(503));
  cdn.alt1.route(kPath, HttpReply::status_only(404));
  struct Case {
    bool reset;
    std::string failure;
  };
  // The same cut at 100000 bytes. A clean close counts as stopping early; a reset keeps the
  // client's receive error.
  for (const Case& c : {Case{false, "the download stopped early"},
                        Case{true, "recv failure: Connection reset by peer"}}) {
    HttpReply cut = HttpReply::text(payload(300000));
    cut.close_after = 100000;
    cut.reset = c.reset;
    cdn.alt2.route(kPath, cut);
    auto archive = download_client_archive(kBuild, nullptr);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().message,
              "could not download Roblox (" + cdn.alt2.base_url() + kPath + ": " + c.failure + ")");
    // In the reset round the transfer failure leaves the partial file, but it is removed once
    // every host has failed.
    EXPECT_FALSE(exists_no_follow(downloads_dir() / "version-abc-RobloxPlayer.zip.part"));
  }
}

TEST(Download, LengthRulesAndTheChannelPath) {
  ScopedHome home;
  Cdn cdn(home);
  const std::string body = payload(200000);
  struct Case {
    std::optional<std::string> length_text;  // nullopt: no Content-Length
    bool fraction;
  };
  // "+200000" is accepted, so fractions appear. "200000 " with a trailing space is refused and,
  // like a missing length, gives reports without a fraction, yet the download still completes.
  const Case cases[] = {{std::nullopt, false}, {"+200000", true}, {"200000 ", false}};
  for (const Case& c : cases) {
    HttpReply reply = HttpReply::text(body);
    if (c.length_text) reply.length_text = c.length_text;
    else reply.send_length = false;
    cdn.main.route(kPath, reply);
    Reports reports;
    auto archive = download_client_archive(kBuild, reports.fn());
    ASSERT_TRUE(archive.ok()) << c.length_text.value_or("none");
    EXPECT_TRUE(read_text(*archive) == body);
    for (const auto& call : reports.calls)
      EXPECT_EQ(call.second.has_value(), c.fraction) << c.length_text.value_or("none");
  }

  // With any channel the path is channel/common/mac; Studio's archive name.
  ScopedEnv channel("QUILLET_CHANNEL", "zSomething");
  ScopedEdition studio(Edition::Studio);
  cdn.main.route("/channel/common/mac/version-abc-RobloxStudioApp.zip", HttpReply::text("studio"));
  auto archive = download_client_archive(kBuild, nullptr);
  ASSERT_OK(archive);
  EXPECT_EQ(archive->filename(), "version-abc-RobloxStudioApp.zip");
  EXPECT_EQ(read_text(*archive), "studio");
}

TEST(Download, SlowHeadersMoveOnButASlowBodyIsAwaited) {
  ScopedHome home;
  Cdn cdn(home);
  HttpReply late = HttpReply::text("late");
  late.delay_head = 5s;
  HttpReply slow = HttpReply::text(payload(4000));
  slow.block_size = 500;
  slow.delay_blocks = 100ms;
  cdn.main.route(kPath, late);
  cdn.alt1.route(kPath, slow);
  // With 300 ms limits, the main host's 5 s delay before its headers fails that request and alt1
  // is tried. alt1's 100 ms pauses between its eight 500-byte blocks stay within the limits, so
  // the slow body completes.
  auto archive = download_client_archive(kBuild, nullptr, HttpLimits{{}, 300ms, 300ms});
  ASSERT_OK(archive);
  EXPECT_EQ(read_text(*archive).size(), 4000u);
}

TEST(Download, DownloadsDirectoryThatCannotBeMade) {
  ScopedHome home;
  Cdn cdn(home);
  // A regular file where the cache directory belongs makes creating the downloads directory fail
  // with ENOTDIR's text before any host is asked.
  testing::write_text(home / "cache/quillet", "a file in the way");
  auto archive = download_client_archive(kBuild, nullptr);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().message, "Not a directory");
  EXPECT_TRUE(cdn.main.requests().empty());
}

}  // namespace
}  // namespace quillet
