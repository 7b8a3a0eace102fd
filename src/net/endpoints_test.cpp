#include "net/endpoints.h"

#include "support/lib/http_server.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(Endpoints, ProductionValuesAndOverrides) {
  TempDir dir;
  ScopedEnv unset("QUILLET_ENDPOINTS", std::nullopt);
  EXPECT_EQ(endpoint_keys().size(), 11u);
  for (std::string_view key : endpoint_keys()) {
    auto url = endpoint(key);
    ASSERT_OK(url);
    EXPECT_TRUE(is_base_url(*url)) << *url;
    EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
  }
  const std::string production_setup = endpoint("setup").value();

  testing::ScopedEndpoints endpoints(
      dir.path(), {{"clientsettings", "http://127.0.0.1:4000"}, {"setup_alt2", "http://[::1]:5"}});
  EXPECT_EQ(endpoint("clientsettings").value(), "http://127.0.0.1:4000");
  EXPECT_EQ(endpoint("setup_alt2").value(), "http://[::1]:5");
  EXPECT_EQ(endpoint("setup").value(), production_setup);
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
  const Case cases[] = {
      {"", prefix + "EOF while parsing a value at line 1 column 0"},
      {"[]", prefix + "invalid type: sequence, expected a map at line 1 column 2"},
      {R"({"setup": 5})", prefix + "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"setupp": "http://a"})", prefix + "unknown key `setupp`"},
      {R"({"setup": "http://a/"})",
       prefix + "`setup` is not a base URL (scheme, host, optional port): http://a/"},
      {R"({"setup": "ftp://a"})",
       prefix + "`setup` is not a base URL (scheme, host, optional port): ftp://a"},
      {R"({"setup": "http://a"} x)", prefix + "trailing characters at line 1 column 23"},
  };
  for (const Case& c : cases) {
    write_text(file, c.text);
    auto url = endpoint("setup");
    ASSERT_FALSE(url) << c.text;
    EXPECT_EQ(url.error().message, c.message) << c.text;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(endpoint("setup").error().message,
            "could not read the endpoints file " + file.string() +
                " (QUILLET_ENDPOINTS): No such file or directory");
}

TEST(Endpoints, BaseUrlForm) {
  for (const char* good : {"http://a", "https://a.b-c_d", "http://127.0.0.1:65535", "http://[::1]:8"})
    EXPECT_TRUE(is_base_url(good)) << good;
  for (const char* bad : {"", "a", "http://", "http://a/", "http://a:", "http://a:x", "http://a/b",
                          "http://u@a", "http://a?b", "https://a:1234567", "HTTP://a", "http://[]"})
    EXPECT_FALSE(is_base_url(bad)) << bad;
}

}  // namespace
}  // namespace quillet
