/*
 * Wraps a libcurl easy handle in HttpClient for GET requests whose body streams to caller
 * handlers. get resets the handle, fills a Transfer on its stack and registers it with three
 * callbacks. on_header tracks the current answer's Content-Length and the end of its headers,
 * on_body hands over the head once before any data and enforces max_body, and on_progress enforces
 * the header time limit. A callback that stops the transfer records why in Transfer::stopped, and
 * get returns that error in place of libcurl's own.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace quillet {
namespace {

void global_init() {
  static std::once_flag once;
  // curl_global_init is not thread-safe and must come before any handle is made; call_once runs it
  // at most once, however many clients are built.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts a value only if libcurl parses it with a non-empty host and one of the listed schemes; a
// bare "host:port" gets a guessed scheme first.
bool valid_proxy(const char* value) {
  if (!value || !*value) return false;
  CURLU* url = curl_url();
  if (!url) return false;
  bool ok = false;
  if (curl_url_set(url, CURLUPART_URL, value, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
      std::string_view s = scheme;
      ok = s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" ||
           s == "socks5h";
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(url);
  return ok;
}

// What one transfer learns, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  HttpLimits limits;
  std::chrono::steady_clock::time_point start;
  // True from the blank line that ends a head until the next status line; on_progress stops timing
  // once it is set.
  bool headers_done = false;
  bool head_delivered = false;
  // Raw header text of the current answer, cleared at each status line so only the final answer's
  // value reaches on_head.
  std::optional<std::string> content_length;
  uint64_t received = 0;
  std::optional<Error> stopped;  // why a callback stopped the transfer

  // Hands the head to the caller once; false when the transfer must stop.
  bool deliver_head() {
    // Later calls only report whether something has already stopped the transfer.
    if (head_delivered) return !stopped;
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // 4xx and 5xx answers stop the transfer before on_head is called, with the status in the
    // error.
    if (status >= 400 && status <= 599) {
      stopped = fail("http status: {}", status);
      return false;
    }
    if (handlers->on_head) {
      if (auto s = handlers->on_head(HttpHead{status, content_length}); !s) {
        stopped = s.error();
        return false;
      }
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer begins (after an interim answer or a redirect).
    t->content_length.reset();
    t->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    t->headers_done = true;
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    t->content_length = std::string(value);
  }
  // Answering less than size * count would make libcurl fail the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The head goes out before the first block of body.
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  t->received += n;
  // Counts bytes across blocks: with max_body 10, blocks of 6 and 6 stop on the second, since 12 >
  // 10.
  if (t->handlers->max_body && t->received > *t->handlers->max_body) {
    t->stopped = fail("the answer is longer than {} bytes", *t->handlers->max_body);
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->handlers->on_data) {
    if (auto s = t->handlers->on_data(std::string_view(data, n)); !s) {
      t->stopped = s.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// The headers' time limit runs from the moment the connection stands (the
// connect limit covers the time before).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Nothing to time when the limit is zero or the head is already complete.
  if (t->limits.headers.count() <= 0 || t->headers_done) return 0;
  curl_off_t connected_us = 0;
  // Before a connection stands, the connect time is zero, so nothing counts yet.
  if (curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connected_us) != CURLE_OK ||
      connected_us <= 0)
    return 0;
  // Time since the connection stood: connected at 300 ms and now at 1300 ms gives 1000 ms waited.
  const auto waited = std::chrono::steady_clock::now() - t->start -
                      std::chrono::microseconds(connected_us);
  if (waited >= t->limits.headers) {
    t->stopped = fail("no answer within {} ms", t->limits.headers.count());
    // A non-zero answer makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

std::string lower_first(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// Checks the names in this order and takes the first that parses as a proxy; invalid values are
// skipped, not reported.
std::optional<std::string> proxy_from_environment() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = std::getenv(name);
    if (valid_proxy(value)) return std::string(value);
  }
  return std::nullopt;
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  return parse_decimal_u64(value, LeadingPlus::Allowed);
}

HttpClient::HttpClient(HttpLimits limits) : curl_(nullptr), limits_(limits) {
  global_init();
  curl_ = curl_easy_init();
  if (!curl_) std::abort();
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Status HttpClient::get(const std::string& url, const HttpHandlers& handlers) {
  CURL* curl = static_cast<CURL*>(curl_);
  // The reset clears every option from an earlier get, so each request starts from the same handle
  // state.
  curl_easy_reset(curl);
  body_ended_short_ = false;
  Transfer t;
  t.curl = curl;
  t.handlers = &handlers;
  t.limits = limits_;
  t.start = std::chrono::steady_clock::now();
  char error_text[CURL_ERROR_SIZE] = {0};

  const bool secure = url.rfind("https:", 0) == 0;
  // An empty proxy string tells libcurl to use none, so only proxy_from_environment's choice
  // applies.
  const std::string proxy = proxy_from_environment().value_or("");
  const char* no_proxy = std::getenv("NO_PROXY");
  if (!no_proxy) no_proxy = std::getenv("no_proxy");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS once the request started with it.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy ? no_proxy : "");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  // A zero or negative limit sets no option and leaves libcurl's default.
  if (limits_.overall.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.overall.count()));
  if (limits_.connect.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const std::string& header : handlers.headers) {
    // curl_slist_append answers the list head; release then reset moves ownership to it without
    // freeing the list it extends.
    curl_slist* more = curl_slist_append(headers.get(), header.c_str());
    if (!more) std::abort();
    headers.release();
    headers.reset(more);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(curl);
  // A callback's reason takes priority over libcurl's generic error code.
  if (t.stopped) return *t.stopped;
  body_ended_short_ = code == CURLE_PARTIAL_FILE;
  if (code != CURLE_OK) {
    return Error{lower_first(error_text[0] ? error_text : curl_easy_strerror(code))};
  }
  // An empty body never reached on_body.
  if (!t.deliver_head()) return *t.stopped;
  return {};
}

Result<std::string> HttpClient::get_text(const std::string& url, uint64_t max_body) {
  std::string body;
  HttpHandlers handlers;
  handlers.max_body = max_body;
  // Appends every block; on_body enforces max_body before this runs.
  handlers.on_data = [&](std::string_view block) -> Status {
    body.append(block);
    return {};
  };
  if (auto s = get(url, handlers); !s) return s.error();
  return body;
}

}  // namespace quillet
