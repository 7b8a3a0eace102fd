/*
 * Checks release choice, asset choice and digest parsing, then whole downloads against a local
 * HTTP server. The pure functions get hand-built JSON. The RuntimeDownload fixture and the failure
 * tests combine ScopedHome for a private managed path, an HttpServer, and ScopedEndpoints pointing
 * github_api at that server, so download_runtime's real lookup and transfer run end to end. Each
 * failure case builds a fresh home and server and writes an "old build" first, so it can check
 * that the managed copy survives.
 */
#include "provision/runtime_download.h"

#include <sys/stat.h>

#include <thread>

#include "base/paths.h"
#include "base/digest.h"
#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using nlohmann::json;
using testing::HttpReply;
using testing::HttpServer;
using testing::ScopedEdition;
using testing::ScopedEndpoints;
using testing::ScopedHome;

constexpr const char* kOfficialPath = "/repos/harlowind/wexmoor/releases/latest";
// Registered without the ?per_page=50 query that kOwnBuild sends; the OwnBuild test still checks
// the full request target.
constexpr const char* kOwnPath = "/repos/tessfold/quillet/releases";

// Produces the lower-case form that parse_sha256_digest returns, for building digest records and
// expected values.
std::string hex_sha256(std::string_view bytes) {
  std::string out;
  for (unsigned char c : sha256(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

// One page of our own releases, newest first, as the code host lists them.
json own_release_page(const std::string& base) {
  // Each release gets a non-matching notes.txt first, which choose_asset must skip. It also gets a
  // matching asset whose address contains `file`, and the download test serves that name as the
  // body.
  auto release = [&](json fields, const std::string& file) {
    fields["assets"] = json::array(
        {{{"name", "notes.txt"}, {"browser_download_url", base + "/dl/notes.txt"}},
         {{"name", "wexmoor-quillet-x86_64-freebsd"},
          {"browser_download_url", base + "/dl/" + file + "/wexmoor-quillet-x86_64-freebsd"}}});
    return fields;
  };
  // Player ("v") skips the draft, the prerelease, the studio tag, "vnext" (a letter after the
  // prefix), bare "v", the number 42 and the numeric tag. It then takes v1.9, because that
  // release's draft "true" is a string and its null prerelease is not a boolean. Studio skips the
  // draft studio-v3.0 and takes studio-v2.0.
  return json::array({
      release({{"tag_name", "studio-v3.0"}, {"draft", true}}, "studio-draft"),
      release({{"tag_name", "v2.9"}, {"prerelease", true}}, "player-prerelease"),
      release({{"tag_name", "studio-v2.0"}, {"draft", false}}, "studio-2.0"),
      release({{"tag_name", "vnext"}}, "player-letter"),
      release({{"tag_name", "v"}}, "player-bare"),
      42,
      release({{"tag_name", 19}}, "player-number-tag"),
      release({{"tag_name", "v1.9"}, {"draft", "true"}, {"prerelease", nullptr}}, "player-1.9"),
      release({{"tag_name", "v1.8"}}, "player-1.8"),
      release({{"tag_name", "studio-v1.0"}}, "studio-1.0"),
  });
}

TEST(RuntimeRelease, EachEditionPicksItsNewestPublishedRelease) {
  const json page = own_release_page("https://example.invalid");
  struct Case {
    Edition edition;
    const char* tag;
  };
  for (Case c : {Case{Edition::Player, "v1.9"}, Case{Edition::Studio, "studio-v2.0"}}) {
    ScopedEdition edition(c.edition);
    auto release = choose_release(RuntimeSource::OwnBuild, page);
    ASSERT_OK(release);
    EXPECT_EQ(release_version_label(*release), c.tag);
  }

  struct Failure {
    Edition edition;
    json answer;
    const char* message;
  };
  // A Studio list holding only "v1.0" and a Player list holding only "studio-v1.0" fail on the
  // prefix. An object in place of an array fails before any tag is looked at.
  const Failure failures[] = {
      {Edition::Player, json::array(), "found no Quillet release"},
      {Edition::Studio, json::array({{{"tag_name", "v1.0"}}}), "found no Quillet Studio release"},
      {Edition::Player, {{"tag_name", "v1.0"}}, "found no Quillet release"},  // not a list
      {Edition::Player, json::array({{{"tag_name", "studio-v1.0"}}}), "found no Quillet release"},
  };
  for (const Failure& f : failures) {
    ScopedEdition edition(f.edition);
    auto release = choose_release(RuntimeSource::OwnBuild, f.answer);
    ASSERT_FALSE(release.ok()) << f.answer.dump();
    EXPECT_EQ(release.error().message, f.message);
  }

  // The runtime's own project: the answer is the release, whatever it holds.
  const json latest = {{"name", "Wexmoor"}};
  // Official passes the answer through unchanged, so a release without tag_name or assets is still
  // returned. Its label falls back to "latest", as it does for an array or a numeric tag.
  EXPECT_EQ(*choose_release(RuntimeSource::Official, latest), latest);
  EXPECT_EQ(release_version_label(latest), "latest");
  EXPECT_EQ(release_version_label(json::array()), "latest");
  EXPECT_EQ(release_version_label({{"tag_name", 3}}), "latest");
}

TEST(RuntimeRelease, AssetChoiceAndDigest) {
  const std::string digest(64, 'a');
  // The first three assets are skipped: not an object, a numeric address, and a .sig address. The
  // fourth is taken, with its upper-case digest lowered to 64 'a's. The fifth also matches but is
  // never reached.
  const json release = {
      {"assets", json::array({
                     "not an asset",
                     {{"browser_download_url", 5}},
                     {{"browser_download_url", "https://h/w-x86_64.AppImage.sig"}},
                     {{"browser_download_url", "https://h/dl/w-1-x86_64.AppImage"},
                      {"digest", "sha256:" + std::string(64, 'A')}},
                     {{"name", "second"}, {"browser_download_url", "https://h/w-2-x86_64.AppImage"}},
                 })}};
  auto asset = choose_asset(release, "-x86_64.AppImage");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->url, "https://h/dl/w-1-x86_64.AppImage");
  EXPECT_EQ(asset->name, "w-1-x86_64.AppImage");  // no `name`: the address's last piece
  EXPECT_EQ(asset->sha256, digest);

  EXPECT_FALSE(choose_asset(release, "-aarch64.AppImage"));
  EXPECT_FALSE(choose_asset(json::array(), "-x86_64.AppImage"));
  // An assets member that is an object rather than an array yields nothing.
  EXPECT_FALSE(choose_asset({{"assets", {{"a", 1}}}}, "-x86_64.AppImage"));

  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  // Lengths 63 and 65 fail the 71-character check, and 'g' is not a hex digit. The prefix is
  // case-sensitive and only sha256 is accepted; non-strings give nothing.
  const Case cases[] = {
      {"sha256:" + digest, digest},
      {"sha256:" + std::string(63, 'a'), std::nullopt},
      {"sha256:" + std::string(65, 'a'), std::nullopt},
      {"sha256:" + std::string(63, 'a') + "g", std::nullopt},
      {"SHA256:" + digest, std::nullopt},
      {"sha512:" + digest, std::nullopt},
      {nullptr, std::nullopt},
      {7, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sha256_digest(c.value), c.expected) << c.value.dump();
}

struct ProgressRecord {
  std::string text;
  std::optional<double> fraction;
};

class RuntimeDownload : public ::testing::Test {
 protected:
  // Serves `body` as an asset at /dl/<name>.
  std::string serve_asset(const std::string& name, const std::string& body, bool length = true) {
    HttpReply reply = HttpReply::text(body);
    reply.send_length = length;
    // Blocks of 16384 bytes give the download several progress reports, which the ordering checks
    // below rely on.
    reply.block_size = 16384;
    server_.route("/dl/" + name, reply);
    return server_.base_url() + "/dl/" + name;
  }

  // The runtime project's latest release with the given assets.
  void serve_latest(json release) { server_.route(kOfficialPath, HttpReply::json(release.dump())); }

  // Clears the recorded progress, so a test calling this in a loop sees only the latest run's
  // reports.
  Result<Path> download(RuntimeSource source) {
    progress_.clear();
    return download_runtime(source, [this](std::string_view text, std::optional<double> fraction) {
      progress_.push_back({std::string(text), fraction});
    });
  }

  static Path partial_path() { return managed_runtime_path().parent_path() / "wexmoor.part"; }

  ScopedHome home_;
  HttpServer server_;
  // Declared after home_ and server_, which it uses, because members are built in declaration
  // order.
  ScopedEndpoints endpoints_{home_.home(), server_, {"github_api"}};
  std::vector<ProgressRecord> progress_;
};

TEST_F(RuntimeDownload, InstallsTheLatestOfficialBuild) {
  // 300000 bytes is under one MiB, so every report reads "0 MB". With no tag_name, the version
  // label is "latest".
  const std::string body(300000, 'w');
  const std::string url = serve_asset("wexmoor-x86_64.AppImage", body);
  serve_latest({{"assets", json::array({{{"name", "wexmoor-x86_64.AppImage"},
                                         {"browser_download_url", url},
                                         {"digest", "sha256:" + hex_sha256(body)}}})}});
  // A longer partial file left by an interrupted run is truncated.
  testing::write_text(partial_path(), std::string(500000, 'x'));

  auto path = download(RuntimeSource::Official);
  ASSERT_OK(path);
  EXPECT_EQ(*path, managed_runtime_path());
  EXPECT_EQ(testing::read_text(*path), body);
  struct stat st;
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The rename consumed the partial file, so none is left.
  EXPECT_FALSE(exists_no_follow(partial_path()));

  // There must be one lookup report and at least two download reports. The fractions must rise
  // strictly and end at exactly 1.0, since the server sent a length.
  ASSERT_GE(progress_.size(), 3u);
  EXPECT_EQ(progress_[0].text, "Looking up the latest Wexmoor");
  EXPECT_FALSE(progress_[0].fraction);
  for (size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_EQ(progress_[i].text, "Downloading Wexmoor latest (0 MB)");  // no tag_name
    ASSERT_TRUE(progress_[i].fraction);
    if (i > 1) {
      EXPECT_GT(*progress_[i].fraction, *progress_[i - 1].fraction);
    }
  }
  EXPECT_EQ(progress_.back().fraction, 1.0);

  auto requests = server_.requests();
  // One lookup and one asset fetch. Only the lookup carries GitHub's JSON accept header, while
  // both carry the same user-agent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers["accept"], "application/vnd.github+json");
  EXPECT_EQ(requests[0].headers["user-agent"], "Quillet/26.0.6");
  EXPECT_NE(requests[1].headers["accept"], "application/vnd.github+json");
  EXPECT_EQ(requests[1].headers["user-agent"], "Quillet/26.0.6");
}

TEST_F(RuntimeDownload, OwnBuildFollowsTheEditionsTagPrefix) {
  // Every release's asset is served with the release's own name as its body, so the installed
  // content shows which release was picked.
  server_.route(kOwnPath, HttpReply::json(own_release_page(server_.base_url()).dump()));
  for (const char* release : {"studio-draft", "player-prerelease", "studio-2.0", "player-letter",
                              "player-bare", "player-number-tag", "player-1.9", "player-1.8",
                              "studio-1.0"})
    serve_asset(std::string(release) + "/wexmoor-quillet-x86_64-freebsd", release);

  struct Case {
    Edition edition;
    const char* content;
    const char* progress;
  };
  for (Case c : {Case{Edition::Player, "player-1.9", "Downloading Quillet's Wexmoor v1.9 (0 MB)"},
                 Case{Edition::Studio, "studio-2.0",
                      "Downloading Quillet's Wexmoor studio-v2.0 (0 MB)"}}) {
    ScopedEdition edition(c.edition);
    auto path = download(RuntimeSource::OwnBuild);
    ASSERT_OK(path);
    EXPECT_EQ(*path, managed_runtime_path());
    EXPECT_EQ(testing::read_text(*path), c.content);
    EXPECT_EQ(progress_.front().text, "Looking up the latest Quillet's Wexmoor");
    EXPECT_EQ(progress_.back().text, c.progress);
  }
  // The first request overall is the Player run's lookup, and its target keeps kOwnBuild's query.
  EXPECT_EQ(server_.requests().front().target, "/repos/tessfold/quillet/releases?per_page=50");
}

TEST_F(RuntimeDownload, TakesTheFirstMatchingAssetAndAcceptsAnyLengthWithoutContentLength) {
  // 1572864 bytes is 1.5 MiB sent without Content-Length. The transfer must take it whole, no
  // report has a fraction, and the label rounds down to "1 MB".
  const std::string first = serve_asset("a/wexmoor-x86_64.AppImage", std::string(1572864, 'a'),
                                        /*length=*/false);
  const std::string second = serve_asset("b/wexmoor-x86_64.AppImage", "second");
  serve_latest({{"tag_name", "1.2.0"},
                {"assets", json::array({{{"browser_download_url", first}},
                                        {{"browser_download_url", second}}})}});
  auto path = download(RuntimeSource::Official);
  ASSERT_OK(path);
  EXPECT_EQ(testing::read_text(*path), std::string(1572864, 'a'));
  // The second matching asset is never requested, since only the first is chosen.
  EXPECT_EQ(server_.hits("/dl/b/wexmoor-x86_64.AppImage"), 0u);
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_FALSE(progress_[i].fraction);
  EXPECT_EQ(progress_.back().text, "Downloading Wexmoor 1.2.0 (1 MB)");
}

TEST(RuntimeDownloadFailure, FailuresKeepTheManagedCopyAndLeaveNoPartialFile) {
  const std::string body(200000, 'n');
  const std::string asset = "/dl/wexmoor-x86_64.AppImage";
  struct Case {
    const char* name;
    std::function<void(HttpServer&)> serve;
    std::string message;  // the whole message, or its start when it ends with "*"
  };
  auto release_with = [](HttpServer& server, json asset_record) {
    json release = {{"assets", json::array({asset_record})}};
    server.route(kOfficialPath, HttpReply::json(release.dump()));
  };
  const Case cases[] = {
      {"rate limited",
       [](HttpServer& server) {
         // A 403 here and the unrouted 404 below both fail before any headers reach on_head, so
         // their messages say GitHub could not be reached. The "not JSON" case checks only the
         // start of the JSON library's message, with its bracketed prefix removed.
         server.route(kOfficialPath,
                      HttpReply::json(R"({"message":"API rate limit exceeded"})", 403));
       },
       "could not reach GitHub: http status: 403"},
      {"no such release", [](HttpServer&) {}, "could not reach GitHub: http status: 404"},
      {"not JSON", [](HttpServer& server) { server.route(kOfficialPath, HttpReply::text("<html>")); },
       "parse error at line 1, column 1: syntax error while parsing value*"},
      {"no x86_64 asset",
       [&](HttpServer& server) {
         release_with(server, {{"browser_download_url", server.base_url() + "/dl/w-arm64.AppImage"}});
       },
       "the latest Wexmoor release has no x86_64 build"},
      {"asset missing",
       [&](HttpServer& server) {
         release_with(server, {{"browser_download_url", server.base_url() + asset}});
       },
       "could not download Wexmoor: http status: 404"},
      {"body stops early",
       [&](HttpServer& server) {
         HttpReply cut = HttpReply::text(body);
         // The server closes after half of the 200000 bytes without a reset, which
         // download_runtime reports as stopped early.
         cut.close_after = 100000;
         server.route(asset, cut);
         release_with(server, {{"browser_download_url", server.base_url() + asset}});
       },
       "the Wexmoor download stopped early"},
      {"digest does not match",
       [&](HttpServer& server) {
         // The body is served intact, but the listed digest is of other bytes, so only the check
         // rejects it.
         server.route(asset, HttpReply::text(body));
         release_with(server, {{"name", "wexmoor-x86_64.AppImage"},
                               {"browser_download_url", server.base_url() + asset},
                               {"digest", "sha256:" + hex_sha256("another build")}});
       },
       "the downloaded wexmoor-x86_64.AppImage does not match the SHA-256 digest that its "
       "release lists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    HttpServer server;
    ScopedEndpoints endpoints(home.home(), server, {"github_api"});
    c.serve(server);
    // An existing managed copy that every failure must leave untouched.
    testing::write_text(managed_runtime_path(), "old build");

    auto path = download_runtime(RuntimeSource::Official, [](std::string_view, auto) {});
    ASSERT_FALSE(path.ok());
    // A trailing "*" turns the expected text into a prefix, for messages whose tail comes from the
    // JSON library.
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(path.error().message.starts_with(c.message.substr(0, c.message.size() - 1)))
          << path.error().message;
    } else {
      EXPECT_EQ(path.error().message, c.message);
    }
    EXPECT_EQ(testing::read_text(managed_runtime_path()), "old build");
    EXPECT_FALSE(exists_no_follow(managed_runtime_path().parent_path() / "wexmoor.part"));
  }
}

// A connection reset after the headers is the transfer's error at its
// address, not a download that stopped early; the partial file stays for the
// next download to truncate.
TEST(RuntimeDownloadFailure, AResetAfterTheHeadersNamesTheAddress) {
  ScopedHome home;
  HttpServer server;
  ScopedEndpoints endpoints(home.home(), server, {"github_api"});
  const std::string url = server.base_url() + "/dl/wexmoor-x86_64.AppImage";
  HttpReply cut = HttpReply::text(std::string(200000, 'r'));
  cut.close_after = 100000;
  // The reset sets this apart from the stopped-early case: the same 100000 bytes arrive, but the
  // connection is reset rather than closed.
  cut.reset = true;
  server.route("/dl/wexmoor-x86_64.AppImage", cut);
  server.route(kOfficialPath,
               HttpReply::json(json{{"assets", json::array({{{"browser_download_url", url}}})}}.dump()));
  testing::write_text(managed_runtime_path(), "old build");

  auto path = download_runtime(RuntimeSource::Official, [](std::string_view, auto) {});
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message, url + ": recv failure: Connection reset by peer");
  EXPECT_EQ(testing::read_text(managed_runtime_path()), "old build");
  // Unlike the failures in the previous test, the partial file is kept here.
  EXPECT_TRUE(exists_no_follow(managed_runtime_path().parent_path() / "wexmoor.part"));
}

TEST(RuntimeDownloadJob, SendsProgressThenOneResultThenCloses) {
  ScopedHome home;
  HttpServer server;
  ScopedEndpoints endpoints(home.home(), server, {"github_api"});
  HttpReply asset = HttpReply::text(std::string(100000, 'j'));
  asset.block_size = 16384;
  server.route("/dl/wexmoor-x86_64.AppImage", asset);
  json release = {{"tag_name", "7.0"},
                  {"assets", json::array({{{"browser_download_url",
                                            server.base_url() + "/dl/wexmoor-x86_64.AppImage"}}})}};
  server.route(kOfficialPath, HttpReply::json(release.dump()));

  auto [sender, receiver] = make_channel<WorkerMessage<Path>>();
  // The thread is detached, so the test learns that the job has ended only through the channel.
  std::thread(runtime_download_job, std::move(sender), RuntimeSource::Official).detach();

  std::vector<WorkerMessage<Path>> messages = testing::drain(receiver);
  WorkerMessage<Path> after;
  // No message may follow the finished one, because the channel is closed.
  EXPECT_EQ(receiver.try_receive(after), Poll::Closed);

  ASSERT_GE(messages.size(), 3u);
  auto* first = messages.front().as_progress();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "Looking up the latest Wexmoor");
  // Every message between the first and the last is a download report with a fraction, since the
  // asset has a length; 100000 bytes reads "0 MB".
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    auto* progress = messages[i].as_progress();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->text, "Downloading Wexmoor 7.0 (0 MB)");
    EXPECT_TRUE(progress->fraction);
  }
  auto* finished = messages.back().as_finished();
  ASSERT_TRUE(finished);
  ASSERT_OK(finished->result);
  EXPECT_EQ(finished->result.value(), managed_runtime_path());
}

}  // namespace
}  // namespace quillet
