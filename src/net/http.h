#pragma once
// The program's one HTTP client, over libcurl. Every request carries the
// User-Agent "Quillet/26.0.6", takes its proxy from the environment (the first
// valid one of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy; hosts in NO_PROXY / no_proxy are reached directly) and treats
// an answer with a status from 400 to 599 as a failure described as
// "http status: {}". Other failures are described in libcurl's words
// ("failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server").
//
// Bodies are handed to a sink block by block (at most 64 KiB at a time) as
// they arrive; nothing is held whole unless the caller asks for text.
//
// Usage:
//   HttpClient http(HttpLimits::lookup());
//   auto text = http.get_text(url, 10 * 1024 * 1024);
//
//   HttpClient http(HttpLimits::download());
//   HttpHandlers h;
//   h.on_head = [&](const HttpHead& head) -> Status { ...open a file... };
//   h.on_data = [&](std::string_view block) -> Status { ...write... };
//   Status s = http.get(url, h);
//
// A client is used by one thread at a time; separate clients are independent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet {

inline constexpr const char* kUserAgent = "Quillet/26.0.6";

// The two kinds of time limits. Zero means no limit of that kind.
struct HttpLimits {
  std::chrono::milliseconds overall{0};  // the whole request, body included
  std::chrono::milliseconds connect{0};  // establishing the connection
  std::chrono::milliseconds headers{0};  // from the connection until the answer's headers are in

  // Lookups: 30 seconds for everything.
  static HttpLimits lookup() { return {std::chrono::seconds(30), {}, {}}; }
  // Downloads: 30 seconds to connect and 30 seconds for the headers; the
  // body may take as long as it takes.
  static HttpLimits download() { return {{}, std::chrono::seconds(30), std::chrono::seconds(30)}; }
};

// The answer's status line and headers, given before the first block of the
// body (or once at the end when the body is empty).
struct HttpHead {
  long status = 0;
  // The raw value of the Content-Length header (leading blanks and the line
  // end removed, nothing else), when the answer has one.
  std::optional<std::string> content_length;
};

struct HttpHandlers {
  // Called once, before any data. A failure stops the request, which then
  // fails with exactly this error.
  std::function<Status(const HttpHead&)> on_head;
  // Called for every block of the body, in order. A failure stops the
  // request, which then fails with exactly this error.
  std::function<Status(std::string_view block)> on_data;
  // When set, a body longer than this fails with
  // "the answer is longer than {} bytes".
  std::optional<uint64_t> max_body;
  // Extra request headers, each "Name: value".
  std::vector<std::string> headers;
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET `url` (http or https). Fails for a status from 400 to 599 before any
  // data reaches on_data; on_head is not called for such an answer.
  Status get(const std::string& url, const HttpHandlers& handlers);

  // GET `url` and collect its body as text, failing when it is longer than
  // `max_body` bytes.
  Result<std::string> get_text(const std::string& url, uint64_t max_body);

  // After a failed get: true when the only fault was that the connection
  // closed cleanly before the body reached its announced length (as opposed
  // to a reset, a time limit or a handler's failure).
  bool body_ended_short() const { return body_ended_short_; }

 private:
  void* curl_;  // CURL*
  HttpLimits limits_;
  bool body_ended_short_ = false;
};

// The proxy the environment asks for, or nothing for direct connections.
std::optional<std::string> proxy_from_environment();

// The Content-Length rule: one or more decimal digits, optionally after a
// "+", that fit in 64 bits, and nothing else. Anything else means the length
// is not known.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace quillet
