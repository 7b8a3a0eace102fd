/*
 * Tests the HTTP client against a local test server. Each test first clears the proxy variables
 * with NoProxies, routes replies on an HttpServer, then checks what reaches the handlers and the
 * exact error texts. Collected turns handler calls into a list of events plus the joined body, so
 * the order of head and data and the bytes received can be compared in single assertions.
 */
#include "net/http.h"

#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::HttpServer;
using testing::ScopedEnv;

// Clears every proxy variable for one scope.
struct NoProxies {
  // Each ScopedEnv restores its variable when destroyed, so all eight variables stay unset for
  // exactly as long as this object lives.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  NoProxies() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"})
      env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
};

struct Collected {
  std::vector<std::string> events;  // "head 200 len" then "data N"...
  std::string body;
  HttpHandlers handlers() {
    HttpHandlers h;
    h.on_head = [this](const HttpHead& head) -> Status {
      events.push_back(fmt::format("head {} {}", head.status, head.content_length.value_or("-")));
      return {};
    };
    h.on_data = [this](std::string_view block) -> Status {
      // "data" is added only when there is no event yet or the last one is the head, so any number
      // of blocks after one head shows as a single "data" event while every block's bytes still go
      // to body.
      if (events.empty() || events.back().rfind("head", 0) == 0) events.push_back("data");
      body.append(block);
      return {};
    };
    return h;
  }
};

// Each byte is a lowercase letter picked from its index, so a block that is lost, repeated or out
// of place makes the body compare unequal.
std::string big_body(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7919) % 26);
  return s;
}

TEST(Http, StreamsTheBodyAfterTheHeadAndSendsTheUserAgent) {
  NoProxies no_proxies;
  HttpServer server;
  const std::string body = big_body(300000);
  server.route("/file", HttpReply::text(body));
  HttpReply unsized = HttpReply::text(body);
  unsized.send_length = false;
  server.route("/unsized", unsized);
  server.route("/empty", HttpReply::text(""));

  HttpClient http(HttpLimits::download());
  Collected a;
  size_t blocks = 0;
  HttpHandlers h = a.handlers();
  // Wraps the collector's on_data to count blocks and check that none is over 64 KiB before
  // passing it on.
  auto data = h.on_data;
  h.on_data = [&](std::string_view block) {
    ++blocks;
    EXPECT_LE(block.size(), 65536u);
    return data(block);
  };
  ASSERT_OK(http.get(server.base_url() + "/file", h));
  EXPECT_EQ(a.body, body);
  EXPECT_EQ(a.events, (std::vector<std::string>{"head 200 300000", "data"}));
  // 300000 bytes at no more than 65536 per block need at least 5 blocks, since 4 carry at most
  // 262144.
  EXPECT_GE(blocks, 5u);

  Collected b;
  ASSERT_OK(http.get(server.base_url() + "/unsized", b.handlers()));
  EXPECT_EQ(b.body, body);
  // Without a Content-Length the head shows "-", yet the whole body must still arrive.
  EXPECT_EQ(b.events.front(), "head 200 -");

  Collected c;
  ASSERT_OK(http.get(server.base_url() + "/empty", c.handlers()));
  // An empty body still calls on_head once, with the length "0", and never calls on_data.
  EXPECT_EQ(c.events, std::vector<std::string>{"head 200 0"});

  // The server keeps the requests of all three routes; each must be a GET that carries the
  // client's User-Agent.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.headers.at("user-agent"), "Quillet/26.0.6");
    EXPECT_EQ(request.method, "GET");
  }
}

TEST(Http, FailuresAndTheirDescriptions) {
  NoProxies no_proxies;
  HttpServer server;
  server.route("/404", HttpReply::status_only(404));
  server.route("/500", HttpReply::status_only(500));
  server.route("/599", HttpReply::status_only(599));
  // 399 is just below the failing range, so its body comes back as text.
  server.route("/399", HttpReply::text("fine", 399));
  HttpClient http(HttpLimits::lookup());
  for (const char* status : {"404", "500", "599"}) {
    Collected c;
    auto s = http.get(server.base_url() + "/" + status, c.handlers());
    ASSERT_FALSE(s) << status;
    EXPECT_EQ(s.error().message, fmt::format("http status: {}", status));
    EXPECT_TRUE(c.events.empty()) << "nothing reaches the handlers of a failed answer";
  }
  EXPECT_OK(http.get_text(server.base_url() + "/399", 100));
  // A path with no route is expected to answer 404 and fail the same way.
  EXPECT_EQ(http.get_text(server.base_url() + "/nothing-here", 100).error().message,
            "http status: 404");

  auto refused = http.get_text(testing::refused_url() + "/x", 100);
  ASSERT_FALSE(refused);
  // "onnect" matches libcurl's text whether it writes "Connect" or "connect"; the message must
  // also begin with a lowercase letter.
  EXPECT_NE(refused.error().message.find("onnect"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(refused.error().message[0])));
}

TEST(Http, BodyLimitAndCallbackErrorsStopTheRequest) {
  NoProxies no_proxies;
  HttpServer server;
  server.route("/100", HttpReply::text(std::string(100, 'x')));
  HttpReply unsized = HttpReply::text(std::string(200000, 'y'));
  unsized.send_length = false;
  server.route("/unsized", unsized);
  HttpClient http(HttpLimits::lookup());
  // A body of exactly max_body bytes passes; with a limit one byte lower the same body fails.
  EXPECT_EQ(http.get_text(server.base_url() + "/100", 100).value(), std::string(100, 'x'));
  EXPECT_EQ(http.get_text(server.base_url() + "/100", 99).error().message,
            "the answer is longer than 99 bytes");
  // With no Content-Length the limit is enforced while the body streams: the 200000-byte body
  // passes 150000 partway through.
  EXPECT_EQ(http.get_text(server.base_url() + "/unsized", 150000).error().message,
            "the answer is longer than 150000 bytes");

  HttpHandlers refuse_head;
  refuse_head.on_head = [](const HttpHead&) -> Status { return fail("disk on fire"); };
  // The handler's own error becomes the request's error, word for word.
  EXPECT_EQ(http.get(server.base_url() + "/100", refuse_head).error().message, "disk on fire");
  HttpHandlers refuse_data;
  int calls = 0;
  refuse_data.on_data = [&](std::string_view) -> Status {
    ++calls;
    return fail("No space left on device");
  };
  EXPECT_EQ(http.get(server.base_url() + "/unsized", refuse_data).error().message,
            "No space left on device");
  // The request stops at the first failing block, so on_data runs once although the body is 200000
  // bytes.
  EXPECT_EQ(calls, 1);
}

TEST(Http, ConnectionClosedMidBody) {
  NoProxies no_proxies;
  HttpServer server;
  HttpReply cut = HttpReply::text(big_body(200000));
  // The server stops after 70000 of the announced 200000 bytes; everything sent before the close
  // must still reach on_data, and the request must fail.
  cut.close_after = 70000;
  server.route("/cut", cut);
  HttpClient http(HttpLimits::download());
  Collected c;
  auto s = http.get(server.base_url() + "/cut", c.handlers());
  ASSERT_FALSE(s);
  EXPECT_EQ(c.body.size(), 70000u);
  EXPECT_EQ(c.events.front(), "head 200 200000");
}

TEST(Http, TimeLimits) {
  NoProxies no_proxies;
  HttpServer server;
  HttpReply late = HttpReply::text("late");
  // The head comes after 3 s, past every 400 ms limit below; the slow body is 8 blocks of 1000
  // bytes sent 100 ms apart, about 800 ms in all.
  late.delay_head = 3s;
  server.route("/late", late);
  HttpReply slow_body = HttpReply::text(big_body(8 * 1000));
  slow_body.block_size = 1000;
  slow_body.delay_blocks = 100ms;
  server.route("/slow-body", slow_body);

  // Lookups: one overall limit, which also covers a slow body.
  HttpClient lookup(HttpLimits{400ms, {}, {}});
  // Both fail: the late head after 400 ms, and the slow body because the overall limit also counts
  // its roughly 800 ms.
  for (const char* path : {"/late", "/slow-body"}) {
    auto a = lookup.get_text(server.base_url() + path, 100000);
    ASSERT_FALSE(a) << path;
    EXPECT_NE(a.error().message.find("timed out"), std::string::npos) << a.error().message;
  }

  // Downloads: the headers must come in time; the body may take longer.
  HttpClient download(HttpLimits{{}, 400ms, 400ms});
  auto b = download.get_text(server.base_url() + "/late", 100);
  ASSERT_FALSE(b);
  // The headers limit has its own message, with the limit in milliseconds.
  EXPECT_EQ(b.error().message, "no answer within 400 ms");
  // With no overall limit the 800 ms body is accepted, since its head came in time.
  auto c = download.get_text(server.base_url() + "/slow-body", 100000);
  ASSERT_OK(c);
  EXPECT_EQ(c->size(), 8000u);
}

TEST(Http, ProxyFromTheEnvironment) {
  NoProxies no_proxies;
  HttpServer proxy, origin;
  proxy.route("/via", HttpReply::text("from the proxy"));
  origin.route("/via", HttpReply::text("from the origin"));
  HttpClient http(HttpLimits::lookup());
  const std::string url = origin.base_url() + "/via";

  EXPECT_EQ(http.get_text(url, 100).value(), "from the origin");
  {
    // The invalid ALL_PROXY is passed over, so http_proxy is the one chosen.
    ScopedEnv invalid("ALL_PROXY", "::not a proxy::");
    ScopedEnv set("http_proxy", proxy.base_url());
    EXPECT_EQ(proxy_from_environment(), proxy.base_url());
    EXPECT_EQ(http.get_text(url, 100).value(), "from the proxy");
    // Through a proxy the request target is the whole URL, not only its path.
    EXPECT_EQ(proxy.requests().back().target, url);
    {
      ScopedEnv bypass("NO_PROXY", "127.0.0.1");
      EXPECT_EQ(http.get_text(url, 100).value(), "from the origin");
    }
    // The lowercase name and a comma-separated list also bypass the proxy.
    ScopedEnv bypass("no_proxy", "localhost,127.0.0.1");
    EXPECT_EQ(http.get_text(url, 100).value(), "from the origin");
  }
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::optional<std::string> chosen;
  };
  // The cases show the order and the filtering: https_proxy wins over HTTP_PROXY, HTTPS_PROXY over
  // https_proxy, all_proxy over HTTP_PROXY; an empty ALL_PROXY is skipped and a value without a
  // scheme is taken; the gopher scheme is refused.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"HTTP_PROXY", "http://h:1"}, {"https_proxy", "http://s:2"}}, "http://s:2"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "http://upper:1"},
      {{{"all_proxy", "socks5h://a:3"}, {"HTTP_PROXY", "http://h:1"}}, "socks5h://a:3"},
      {{{"ALL_PROXY", ""}, {"HTTP_PROXY", "h:1"}}, "h:1"},
      {{{"ALL_PROXY", "gopher://a:1"}, {"http_proxy", "http://h:1"}}, "http://h:1"},
  };
  for (const Case& c : cases) {
    // The variables of one case are set on top of NoProxies and unset again when the iteration
    // ends.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (auto [name, value] : c.set) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(proxy_from_environment(), c.chosen);
  }
}

TEST(Http, ContentLengthRule) {
  // The parser itself is strict: it rejects blanks on either side, a minus sign, a doubled plus
  // and hex, and it takes 2^64-1 but fails one above it.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"3145728", 3145728},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"42 ", std::nullopt},
      {" 42", std::nullopt},
      {"-42", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"4 2", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

}  // namespace
}  // namespace quillet
