/*
 * Serves HTTP/1.1 for tests on a loopback port. The constructor binds the socket and starts an
 * acceptor thread, which polls the listening socket and a wake pipe and starts one serve thread
 * per connection. Each serve reads one request head, records it, finds the route by exact path and
 * writes the reply, which may be delayed, cut short or ended with a reset, then closes. All shared
 * data sits in State behind one mutex. The destructor sets stopping, shuts down open sockets,
 * wakes pauses and the acceptor, and joins every thread before closing descriptors.
 */
#include "support/lib/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillet::testing {

// Differs from json() only in the Content-Type header it adds.
HttpReply HttpReply::text(std::string body, int status) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

HttpReply HttpReply::json(std::string body, int status) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// Adds no Content-Type, but the body is still non-empty text, e.g. "status 404\n", so
// Content-Length is 11, not 0.
HttpReply HttpReply::status_only(int status) {
  HttpReply r;
  r.status = status;
  r.body = fmt::format("status {}\n", status);
  return r;
}

struct HttpServer::State {
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::map<std::string, HttpRoute> routes;
  std::vector<HttpRequest> requests;
  // Each serve thread removes its own socket here before closing it, so the destructor shuts down
  // only sockets still in use.
  std::set<int> open_fds;
  // One thread per accepted connection, never joined until the destructor runs.
  std::vector<std::thread> threads;
  bool stopping = false;
  int listen_fd = -1;
  // The destructor writes one byte to the write end, which is what makes accept_loop's poll
  // return.
  int wake_pipe[2] = {-1, -1};
  std::thread acceptor;

  // Sleeps for `d`; false when the server stops meanwhile.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // The predicate form returns true once stopping is set, so the negation gives false on stop
    // and true when the whole time passed.
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  void serve(int fd);
  void accept_loop();
};

namespace {

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a client that already closed into an EPIPE error, instead of a
    // SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Any code not listed gets the generic phrase "Status"; only the number in the status line carries
// meaning here.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::optional<HttpRequest> read_request(int fd) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head. Any body bytes that arrive with it are ignored.
  // End of stream, a read error or a head over 64 KiB gives no request.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(n));
    if (head.size() > 65536) return std::nullopt;
  }
  HttpRequest request;
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The target lies between the first and last space, e.g. "GET /a?b=1 HTTP/1.1" gives "/a?b=1". A
  // line with only one space has sp1 == sp2 and is rejected.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string path = request.target;
  if (size_t scheme = path.find("://"); scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  request.path = path.substr(0, path.find('?'));
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // An empty line (end == pos) is the end of the head.
    if (end == pos || end == std::string::npos) break;
    std::string header = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::string name = header.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = header.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // A header sent twice keeps its last value. Leading spaces are stripped from the value;
    // trailing ones stay.
    request.headers[name] = value;
  }
  return request;
}

}  // namespace

void HttpServer::State::serve(int fd) {
  auto request = read_request(fd);
  if (request) {
    HttpRoute route;
    {
      std::lock_guard lock(mutex);
      requests.push_back(*request);
      // The request is recorded even when no route matches. The handler is copied under the lock
      // and called after the lock is released.
      if (auto it = routes.find(request->path); it != routes.end()) route = it->second;
    }
    HttpReply reply = route ? route(*request) : HttpReply::status_only(404);

    int file = -1;
    uint64_t length = reply.body.size();
    if (!reply.file.empty()) {
      file = ::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
      // A file that cannot be opened is served as an empty body. Otherwise the length is the file
      // size, found by seeking to the end.
      length = file < 0 ? 0 : static_cast<uint64_t>(::lseek(file, 0, SEEK_END));
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", reply.status,
                                   reason(reply.status));
    // length_text wins over send_length. With neither, no Content-Length is sent and the body ends
    // at close.
    if (reply.length_text) head += fmt::format("Content-Length: {}\r\n", *reply.length_text);
    else if (reply.send_length) head += fmt::format("Content-Length: {}\r\n", length);
    for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
    head += "\r\n";

    // Waiting through pause lets the destructor cut the delay short. ok then stays false, so
    // nothing is sent and the code goes straight to the shutdown below.
    bool ok = reply.delay_head.count() == 0 || pause(reply.delay_head);
    ok = ok && send_all(fd, head.data(), head.size());
    // For example, a 100000-byte body with close_after 5000 sends 5000 bytes, which is one
    // 65536-byte block. A block_size of 0 is treated as 1.
    uint64_t limit = std::min(length, reply.close_after.value_or(UINT64_MAX));
    std::string block(std::max<size_t>(reply.block_size, 1), '\0');
    for (uint64_t sent = 0; ok && sent < limit;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - sent));
      const char* data;
      if (file >= 0) {
        // pread at offset `sent` reads without moving the file offset. A short read shrinks this
        // block, and a failed or empty read ends the body early.
        ssize_t got = ::pread(file, block.data(), n, static_cast<off_t>(sent));
        if (got <= 0) break;
        n = static_cast<size_t>(got);
        data = block.data();
      } else {
        data = reply.body.data() + sent;
      }
      ok = send_all(fd, data, n);
      sent += n;
      // No pause after the last block.
      if (ok && sent < limit && reply.delay_blocks.count() > 0) ok = pause(reply.delay_blocks);
    }
    if (file >= 0) ::close(file);
    // A reset is sent only when close_after really cuts the body short; otherwise the connection
    // ends with the clean close below.
    if (ok && reply.reset && reply.close_after && *reply.close_after < length) {
      // Give the client time to take the headers first; then a zero linger
      // time makes close() send a reset.
      (void)pause(std::chrono::milliseconds(100));
      // l_onoff 1 with l_linger 0 makes close() drop unsent data and send a reset.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
      ::close(fd);
      return;
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client see the end before the socket goes away.
  char drain[512];
  // Each poll waits up to 200 ms. Draining stops when the client closes, fails or stays quiet that
  // long, because closing with unread bytes still queued would send a reset.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
  }
  // The erase happens under the lock, so the destructor never shuts down a socket number that was
  // already closed and perhaps reused.
  std::lock_guard lock(mutex);
  open_fds.erase(fd);
  ::close(fd);
}

void HttpServer::State::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    // Polls with no timeout. Any event on the wake pipe ends the loop, even with connections still
    // waiting.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is simply retried.
    if (fd < 0) continue;
    std::lock_guard lock(mutex);
    // stopping is read under the same lock the destructor uses to set it, so no serve thread
    // starts after shutdown has begun.
    if (stopping) {
      ::close(fd);
      return;
    }
    open_fds.insert(fd);
    threads.emplace_back([this, fd] { serve(fd); });
  }
}

// Binds port 0 so the system picks a free port, which getsockname then reads back. Any failure in
// setting up the socket, listener or pipe aborts the test process.
HttpServer::HttpServer() : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listen_fd, 64) != 0)
    std::abort();
  socklen_t size = sizeof address;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  if (::pipe2(s.wake_pipe, O_CLOEXEC) != 0) std::abort();
  // The thread holds a reference to State. This stays valid because the destructor joins it before
  // state_ is released.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

HttpServer::~HttpServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // shutdown rather than close wakes serve threads blocked in recv or send, while leaving each
    // descriptor for its own thread to close.
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  s.wake.notify_all();
  (void)!::write(s.wake_pipe[1], "x", 1);
  // The acceptor is joined before the thread list is taken, so no thread can be added after the
  // swap.
  s.acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    threads.swap(s.threads);
  }
  for (std::thread& t : threads) t.join();
  ::close(s.listen_fd);
  ::close(s.wake_pipe[0]);
  ::close(s.wake_pipe[1]);
}

std::string HttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void HttpServer::route(const std::string& path, HttpReply reply) {
  // Every request gets its own copy of the fixed reply.
  route(path, [reply = std::move(reply)](const HttpRequest&) { return reply; });
}

void HttpServer::route(const std::string& path, HttpRoute handler) {
  std::lock_guard lock(state_->mutex);
  // Routing a path again replaces its handler for later requests.
  state_->routes[path] = std::move(handler);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Counts by path alone, so different query strings and absolute-URL targets for one path all count
// together.
size_t HttpServer::hits(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                           [&](const HttpRequest& r) { return r.path == path; }));
}

// Binding port 0 reserves a free port. Once the socket is closed, connections to that port are
// refused.
std::string refused_url() {
  // Bind a port, then let it go: nothing listens there afterwards.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
}

Path write_endpoints_file(const Path& dir, const std::map<std::string, std::string>& endpoints) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, url] : endpoints) object[key] = url;
  Path file = dir / "endpoints.json";
  write_text(file, object.dump(2));
  return file;
}

ScopedEndpoints::ScopedEndpoints(const Path& dir, const std::map<std::string, std::string>& endpoints)
    : file_(write_endpoints_file(dir, endpoints)) {
  env_.push_back(std::make_unique<ScopedEnv>("QUILLET_ENDPOINTS", file_.string()));
  // Both the upper- and lower-case spellings of every proxy variable are cleared for the scope.
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                           "http_proxy", "NO_PROXY", "no_proxy"})
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

namespace {
std::map<std::string, std::string> map_keys(const HttpServer& server,
                                            const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  // Every key maps to the same base URL.
  for (const std::string& key : keys) out[key] = server.base_url();
  return out;
}
}  // namespace

ScopedEndpoints::ScopedEndpoints(const Path& dir, const HttpServer& server,
                                 const std::vector<std::string>& keys)
    : ScopedEndpoints(dir, map_keys(server, keys)) {}

}  // namespace quillet::testing
