#include "integrity/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "base/digest.h"

namespace quillet {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr unsigned kMaxThreads = 4;


struct Outcome {
  bool regular = true;   // false: not a regular file (any more)
  int error = 0;         // errno of a failed open or read
  std::string digest;
};

// Streams one file through SHA-256 with the caller's buffer. The file is opened
// without following a link and without blocking on a FIFO, so an entry swapped
// since it was listed is reported as changed instead of being read.
Outcome digest_file(const Path& path, char* buffer) {
  Outcome out;
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.get() < 0) {
    if (errno == ELOOP) out.regular = false;
    else out.error = errno;
    return out;
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    out.error = errno;
    return out;
  }
  if (!S_ISREG(info.st_mode)) {
    out.regular = false;
    return out;
  }
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 hash;
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      return out;
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer, static_cast<size_t>(n)));
  }
  out.digest = hash.finish();
  return out;
}

}  // namespace

Result<std::string> sha256_of_file(const Path& path) {
  auto buffer = std::make_unique<char[]>(kChunk);
  Outcome out = digest_file(path, buffer.get());
  if (out.error) return system_error(out.error);
  if (!out.regular) return fail("not a regular file");
  return std::move(out.digest);
}

std::optional<DigestFailure> first_digest_failure(const std::vector<DigestCheck>& checks,
                                                  unsigned threads) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  threads = static_cast<unsigned>(std::min<size_t>(threads, checks.size()));

  std::atomic<size_t> next{0};
  // The lowest failing index found so far. Checks are taken in order and only
  // those after a known failure are skipped, so every check before the final
  // value has been made: it is the first failure in order.
  std::atomic<size_t> first_bad{checks.size()};
  std::vector<std::optional<DigestFailure>> found(threads ? threads : 1);

  auto work = [&](unsigned slot) {
    auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= checks.size() || i > first_bad.load()) return;
      Outcome out = digest_file(checks[i].path, buffer.get());
      std::optional<DigestFailure> failure;
      if (out.error) failure = DigestFailure{i, DigestFailure::Kind::Unreadable, errno_text(out.error)};
      else if (!out.regular || out.digest != checks[i].expected)
        failure = DigestFailure{i, DigestFailure::Kind::Differs, {}};
      if (!failure) continue;
      if (!found[slot] || found[slot]->index > i) found[slot] = std::move(failure);
      size_t seen = first_bad.load();
      while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
      }
    }
  };

  std::vector<std::thread> pool;
  for (unsigned slot = 1; slot < threads; ++slot) {
    try {
      pool.emplace_back(work, slot);
    } catch (const std::system_error&) {
      break;  // fewer threads; the calling thread still works through all of it
    }
  }
  work(0);
  for (std::thread& thread : pool) thread.join();

  std::optional<DigestFailure> first;
  for (auto& failure : found)
    if (failure && (!first || failure->index < first->index)) first = std::move(failure);
  return first;
}

}  // namespace quillet
