/*
 * Checks the endpoint functions against the compiled-in table and against override files in a
 * temporary directory. QUILLET_ENDPOINTS is set through ScopedEnv or ScopedEndpoints for the scope
 * of each test. The cases pin down the exact error texts for unreadable, malformed and
 * non-loopback http files, and which strings count as a base URL.
 */
#include "net/endpoints.h"

#include <sys/stat.h>

#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(Endpoints, ProductionValuesAndOverrides) {
  TempDir dir;
  // Unset, so the production values are seen even if the surrounding environment sets the
  // variable.
  ScopedEnv unset("QUILLET_ENDPOINTS", std::nullopt);
  EXPECT_EQ(endpoint_keys().size(), 11u);
  for (std::string_view key : endpoint_keys()) {
    auto url = endpoint(key);
    ASSERT_OK(url);
    EXPECT_TRUE(is_base_url(*url)) << *url;
    // Every production value uses https.
    EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
  }
  const std::string production_setup = endpoint("setup").value();

  testing::ScopedEndpoints endpoints(
      dir.path(), {{"clientsettings", "http://127.0.0.1:4000"}, {"setup_alt2", "http://[::1]:5"}});
  EXPECT_EQ(endpoint("clientsettings").value(), "http://127.0.0.1:4000");
  EXPECT_EQ(endpoint("setup_alt2").value(), "http://[::1]:5");
  // A key the file leaves out keeps its production value.
  EXPECT_EQ(endpoint("setup").value(), production_setup);
}

TEST(Endpoints, ProductionHostIsTheCompiledInHostWhateverTheFileSays) {
  TempDir dir;
  ScopedEnv unset("QUILLET_ENDPOINTS", std::nullopt);
  EXPECT_EQ(production_host("geolocation"), "ipinfo.io");
  EXPECT_EQ(production_host("roblox_games"), "games.roblox.com");
  for (std::string_view key : endpoint_keys())
    EXPECT_EQ("https://" + std::string(production_host(key)), endpoint(key).value()) << key;
  testing::ScopedEndpoints endpoints(dir.path(), {{"geolocation", "http://127.0.0.1:4000"}});
  EXPECT_EQ(production_host("geolocation"), "ipinfo.io");
}

TEST(Endpoints, ABadFileIsAnError) {
  TempDir dir;
  const Path file = dir / "endpoints.json";
  ScopedEnv variable("QUILLET_ENDPOINTS", file.string());
  const std::string prefix = "the endpoints file " + file.string() + " (QUILLET_ENDPOINTS) is not valid: ";
  struct Case {
    const char* text;
    std::string message;
  };
  // Parse errors carry the reader's line and column; the last case parses the object and then
  // fails at finish because of the trailing text.
  const Case cases[] = {
      {"", prefix + "EOF while parsing a value at line 1 column 0"},
      {"[]", prefix + "invalid type: sequence, expected a map at line 1 column 2"},
      {R"({"setup": 5})", prefix + "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"setupp": "http://a"})", prefix + "unknown key `setupp`"},
      {R"({"setup": "http://a/"})",
       prefix + "`setup` is not a base URL (scheme, host, optional port): http://a/"},
      {R"({"setup": "ftp://a"})",
       prefix + "`setup` is not a base URL (scheme, host, optional port): ftp://a"},
      {R"({"setup": "https://a"} x)", prefix + "trailing characters at line 1 column 24"},
  };
  for (const Case& c : cases) {
    write_text(file, c.text);
    auto url = endpoint("setup");
    ASSERT_FALSE(url) << c.text;
    EXPECT_EQ(url.error().message, c.message) << c.text;
  }
  std::filesystem::remove(file);
  // A missing file reports the system's error text rather than a parse error.
  EXPECT_EQ(endpoint("setup").error().message,
            "could not read the endpoints file " + file.string() +
                " (QUILLET_ENDPOINTS): No such file or directory");
  // Nothing but a regular file is read; a FIFO is not waited on.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(endpoint("setup").error().message,
            "could not read the endpoints file " + file.string() +
                " (QUILLET_ENDPOINTS): No such device");
}

TEST(Endpoints, PlainHttpOnlyForLoopbackHosts) {
  TempDir dir;
  const Path file = dir / "endpoints.json";
  ScopedEnv variable("QUILLET_ENDPOINTS", file.string());
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4000", true},
      {"http://127.255.3.9", true},
      {"http://[::1]:8", true},
      {"http://[0:0:0:0:0:0:0:1]", true},
      {"http://localhost:1", true},
      {"http://LocalHost", true},
      {"https://mirror.example", true},
      {"https://203.0.113.5:8443", true},
      {"http://mirror.example", false},
      {"http://203.0.113.5", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example", false},
      {"http://127.1", false},
      {"http://localhost.example", false},
      {"http://[::2]", false},
      {"http://[::ffff:127.0.0.1]", false},
  };
  for (const Case& c : cases) {
    // Wraps each URL as the single member {"setup": "<url>"}.
    write_text(file, std::string(R"({"setup": ")") + c.url + "\"}");
    auto url = endpoint("setup");
    if (c.allowed) {
      EXPECT_OK(url);
      continue;
    }
    ASSERT_FALSE(url) << c.url;
    EXPECT_EQ(url.error().message,
              "the endpoints file " + file.string() +
                  " (QUILLET_ENDPOINTS) is not valid: `setup` must use https unless its host is "
                  "loopback (127.0.0.0/8, ::1, localhost): " + c.url);
  }
}

TEST(Endpoints, BaseUrlForm) {
  for (const char* good : {"http://a", "https://a.b-c_d", "http://127.0.0.1:65535", "http://[::1]:8"})
    EXPECT_TRUE(is_base_url(good)) << good;
  // Each of these fails on form alone, before any loopback rule applies.
  for (const char* bad : {"", "a", "http://", "http://a/", "http://a:", "http://a:x", "http://a/b",
                          "http://u@a", "http://a?b", "https://a:1234567", "HTTP://a", "http://[]"})
    EXPECT_FALSE(is_base_url(bad)) << bad;
}

}  // namespace
}  // namespace quillet
