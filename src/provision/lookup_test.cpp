/*
 * Tests the client-version lookup against local HTTP servers that stand in for the CDN and direct
 * hosts, with the endpoints pointed at them for each test. The tests cover the order in which the
 * hosts are asked, the fallback after a timeout, and the exact composed message for pairs of
 * failures. They also cover the size limit at its boundary, the Studio edition with a release
 * channel and its hint, and an endpoints file that cannot be read.
 */
#include "provision/lookup.h"

#include <cstring>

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

const char* kAnswer = R"({"version": "0.650.1", "clientVersionUpload": "version-abc", "bootstrapperVersion": "1.2"})";
const std::string kPath = "/v2/client-version/MacPlayer";

// Collects the progress texts; a "+" is appended when a report carried a fraction, so a plain
// message can be told apart from a percentage.
struct Reports {
  std::vector<std::string> texts;
  ProgressFn fn() {
    return [this](std::string_view text, std::optional<double> fraction) {
      texts.push_back(std::string(text) + (fraction ? "+" : ""));
    };
  }
};

TEST(Lookup, TheCdnHostAnswersFirst) {
  ScopedHome home;
  HttpServer cdn, direct;
  cdn.route(kPath, HttpReply::json(kAnswer));
  direct.route(kPath, HttpReply::json(kAnswer));
  ScopedEndpoints endpoints(home.home(), {{"clientsettings", cdn.base_url()},
                                          {"clientsettings_direct", direct.base_url()}});
  Reports reports;
  auto answer = lookup_client_version(reports.fn());
  ASSERT_OK(answer);
  EXPECT_EQ(*answer, (VersionAnswer{"0.650.1", "version-abc"}));
  // Exactly one report, and it carries no fraction.
  EXPECT_EQ(reports.texts, std::vector<std::string>{"Checking for Roblox updates"});
  // One request to the CDN host and none to the direct one: success on the first host ends the
  // loop.
  EXPECT_EQ(cdn.hits(kPath), 1u);
  EXPECT_TRUE(direct.requests().empty());
  EXPECT_EQ(cdn.requests()[0].headers.at("user-agent"), "Quillet/26.0.6");
}

TEST(Lookup, AFailedCdnHostIsForgottenWhenTheDirectHostAnswers) {
  ScopedHome home;
  HttpServer cdn, direct;
  HttpReply slow = HttpReply::json(kAnswer);
  // The head is held back for 5 s, far past the 300 ms limit given below, so the CDN request fails
  // on time.
  slow.delay_head = 5s;
  cdn.route(kPath, slow);
  // This answer is a positional array, and the expected value shows that it parses like the record
  // form.
  direct.route(kPath, HttpReply::json(R"(["0.651", "version-def"])"));
  ScopedEndpoints endpoints(home.home(), {{"clientsettings", cdn.base_url()},
                                          {"clientsettings_direct", direct.base_url()}});
  auto answer = lookup_client_version(nullptr, HttpLimits{300ms, {}, {}});
  ASSERT_OK(answer);
  EXPECT_EQ(*answer, (VersionAnswer{"0.651", "version-def"}));
}

TEST(Lookup, BothFailuresAreComposedInOrder) {
  ScopedHome home;
  HttpServer cdn, direct;
  ScopedEndpoints endpoints(home.home(), {{"clientsettings", cdn.base_url()},
                                          {"clientsettings_direct", direct.base_url()}});
  const std::string a = cdn.base_url() + kPath, b = direct.base_url() + kPath;
  struct Case {
    const char* what;
    HttpReply cdn_reply, direct_reply;
    std::string message;
  };
  // One byte past the limit: 10 × 1024 × 1024 = 10485760, and this body is 10485761 spaces.
  HttpReply huge = HttpReply::json(std::string(10485761, ' '));
  // Leading spaces plus the answer add up to exactly 10485760 bytes, and JSON skips leading white
  // space, so the body still parses.
  HttpReply exact = HttpReply::json(std::string(10485760 - std::strlen(kAnswer), ' ') + kAnswer);
  const Case cases[] = {
      {"404 and a missing member", HttpReply::status_only(404),
       HttpReply::json(R"({"version": "1"})"),
       "could not ask Roblox for the current version (" + a + ": http status: 404; " + b +
           ": json: missing field `clientVersionUpload` at line 1 column 16)"},
      {"500 and a repeated member", HttpReply::status_only(500),
       HttpReply::json(R"({"version": "1", "version": "2", "clientVersionUpload": "v"})"),
       "could not ask Roblox for the current version (" + a + ": http status: 500; " + b +
           ": json: duplicate field `version` at line 1 column 27)"},
      {"not a record, and too long", HttpReply::json("42"), huge,
       "could not ask Roblox for the current version (" + a +
           ": json: invalid type: integer `42`, expected struct VersionAnswer at line 1 column 2; " + b +
           ": the answer is longer than 10485760 bytes)"},
      {"uploads that are no plain file names",
       HttpReply::json(R"({"version": "1", "clientVersionUpload": "../../x"})"),
       HttpReply::json(R"({"version": "1", "clientVersionUpload": ""})"),
       "could not ask Roblox for the current version (" + a +
           ": the answer's clientVersionUpload \"../../x\" is not a plain file name; " + b +
           ": the answer's clientVersionUpload \"\" is not a plain file name)"},
  };
  // Both servers are rerouted for each case, and each lookup asks both hosts, so the message
  // always lists the CDN failure before the direct one.
  for (const Case& c : cases) {
    cdn.route(kPath, c.cdn_reply);
    direct.route(kPath, c.direct_reply);
    auto answer = lookup_client_version(nullptr);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().message, c.message) << c.what;
  }
  // An answer of exactly 10 MiB is read.
  cdn.route(kPath, exact);
  // The direct route still holds the last case's empty-upload reply, so this success can only come
  // from the CDN host's exactly-limit answer.
  EXPECT_OK(lookup_client_version(nullptr));
}

TEST(Lookup, StudioOnAChannel) {
  ScopedHome home;
  ScopedEdition studio(Edition::Studio);
  // The channel is padded with spaces; the request path checked below shows it trimmed to
  // zFeature.
  ScopedEnv channel("QUILLET_CHANNEL", " zFeature ");
  const std::string refused = testing::refused_url();
  HttpServer server;
  ScopedEndpoints endpoints(home.home(), {{"clientsettings", server.base_url()},
                                          {"clientsettings_direct", refused}});
  Reports reports;
  auto answer = lookup_client_version(reports.fn());
  ASSERT_FALSE(answer);
  EXPECT_EQ(reports.texts, std::vector<std::string>{"Checking for Roblox Studio updates"});
  // The server has no route for this path, which is why the CDN piece below reads "http status:
  // 404".
  EXPECT_EQ(server.requests().at(0).path, "/v2/client-version/MacStudio/channel/zFeature");
  const std::string& m = answer.error().message;
  // Only the prefix is compared, because the text of the refused connection comes from the system.
  EXPECT_EQ(m.rfind("could not ask Roblox for the current version of Roblox Studio (" +
                        server.base_url() + "/v2/client-version/MacStudio/channel/zFeature: http status: 404; " +
                        refused + "/v2/client-version/MacStudio/channel/zFeature: ",
                    0),
            0u)
      << m;
  // The hint names the Studio edition's channel file under the test's home directory.
  const std::string hint = "); if the account has left the zFeature channel, remove " +
                           (home / "config/quillet-studio/channel").string();
  EXPECT_EQ(m.substr(m.size() - hint.size()), hint);

  // "LIVE" counts as no channel: the path loses its channel part and the message gets no hint.
  ScopedEnv no_channel("QUILLET_CHANNEL", "LIVE");
  answer = lookup_client_version(nullptr);
  // The message ends with the closing parenthesis of the failure list, so no hint was appended.
  EXPECT_EQ(answer.error().message.back(), ')');
  EXPECT_EQ(server.requests().back().path, "/v2/client-version/MacStudio");
}

TEST(Lookup, ABadEndpointsFileIsReported) {
  ScopedHome home;
  // An endpoints file that is not valid JSON makes endpoint() fail before any request is sent.
  testing::write_text(home / "bad.json", "{");
  ScopedEnv file("QUILLET_ENDPOINTS", (home / "bad.json").string());
  auto answer = lookup_client_version(nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("the endpoints file ", 0), 0u) << answer.error().message;
}

}  // namespace
}  // namespace quillet
