#pragma once
// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 at a port the
// system picks, answers each request on its own thread and closes the
// connection after every answer. Routes are set per test; an unknown path
// answers 404. Every request is recorded.
//
//   testing::HttpServer server;
//   server.route("/v2/client-version/MacPlayer", HttpReply::json(R"({"version":"1",...})"));
//   HttpReply cut; cut.body = std::string(100000, 'x'); cut.close_after = 5000;
//   server.route("/mac/v1-RobloxPlayer.zip", cut);
//   testing::ScopedEndpoints endpoints(home.home(), server, {"clientsettings", "setup"});
//
// A request whose target is an absolute URL (as sent to a proxy) is routed
// by its path and recorded with the whole target.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/test_env.h"

namespace quillet::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/path?query" or "http://host/path"
  std::string path;    // the path alone
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpReply {
  int status = 200;
  std::string body;  // served from memory...
  Path file;         // ...or, when set, streamed from this file
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  // false: no Content-Length; the body ends when the connection closes.
  bool send_length = true;
  // Sent as the Content-Length value instead of the real length.
  std::optional<std::string> length_text;
  // Close the connection after this many bytes of the body.
  std::optional<uint64_t> close_after;
  // With close_after: end the connection with a reset instead of a clean close.
  bool reset = false;
  // Wait before the status line, and between blocks of the body.
  std::chrono::milliseconds delay_head{0};
  std::chrono::milliseconds delay_blocks{0};
  size_t block_size = 65536;

  static HttpReply text(std::string body, int status = 200);
  static HttpReply json(std::string body, int status = 200);
  static HttpReply status_only(int status);
};

using HttpRoute = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // stops answering, cuts slow answers short and joins every thread
  HttpServer(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  void route(const std::string& path, HttpReply reply);
  void route(const std::string& path, HttpRoute handler);

  std::vector<HttpRequest> requests() const;
  // How many requests asked for `path`.
  size_t hits(const std::string& path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
};

// A loopback base URL at which nothing listens (connections are refused).
std::string refused_url();

// Writes `dir`/endpoints.json mapping each key to its base URL and returns
// its path.
Path write_endpoints_file(const Path& dir, const std::map<std::string, std::string>& endpoints);

// Points QUILLET_ENDPOINTS at a file in `dir` for one scope and clears the
// proxy variables, so that loopback requests go straight to the stand-ins.
// The second form maps each of `keys` to the server.
class ScopedEndpoints {
 public:
  ScopedEndpoints(const Path& dir, const std::map<std::string, std::string>& endpoints);
  ScopedEndpoints(const Path& dir, const HttpServer& server, const std::vector<std::string>& keys);
  const Path& file() const { return file_; }

 private:
  Path file_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace quillet::testing
