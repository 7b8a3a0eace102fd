#include "session/log_follower.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dirent.h>
#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace quillet {
namespace {

bool not_before(const timespec& t, const timespec& since) {
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

bool newer_or_same(const timespec& a, const timespec& b) { return not_before(a, b); }

bool qualifies(std::string_view name) {
  return name.find("_Player_") != std::string_view::npos && name.find("CrashHandler") == std::string_view::npos &&
         name.size() >= 4 && name.substr(name.size() - 4) == ".log";
}

// In order of precedence.
constexpr const char* kPatterns[5] = {
    R"(! Joining game '[^']*' place (\d+))",
    R"(UDMUX Address = (\d+\.\d+\.\d+\.\d+))",
    R"(\[BloxstrapRPC\] (\{.*\})\s*$)",
    R"(universeid:(\d+))",
    R"(leaveUGCGameInternal|Time to disconnect replication data)",
};
// Text each pattern cannot match without (two for the alternation): lines
// without it skip the pattern.
constexpr std::string_view kNeeded[5][2] = {
    {"! Joining game '", {}},
    {"UDMUX Address = ", {}},
    {"[BloxstrapRPC] {", {}},
    {"universeid:", {}},
    {"leaveUGCGameInternal", "Time to disconnect replication data"},
};
constexpr LogEvent::Kind kKinds[5] = {LogEvent::Kind::Join, LogEvent::Kind::ServerAddress,
                                      LogEvent::Kind::RichPresence, LogEvent::Kind::Universe,
                                      LogEvent::Kind::Leave};

}  // namespace

std::optional<Path> newest_player_log(const Path& dir, const timespec& since) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return std::nullopt;
  std::optional<Path> best;
  timespec best_time{};
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (!entry) break;
    if (!qualifies(lossy_utf8(entry->d_name))) continue;
    Path path = dir / entry->d_name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!not_before(st.st_mtim, since)) continue;
    if (!best || newer_or_same(st.st_mtim, best_time)) {
      best = std::move(path);
      best_time = st.st_mtim;
    }
  }
  ::closedir(listing);
  return best;
}

bool LogFollower::open(const Path& path) {
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  close();
  fd_ = std::move(fd);
  path_ = path;
  offset_ = 0;
  return true;
}

void LogFollower::close() {
  fd_.reset();
  path_.reset();
  begin_ = end_ = 0;
  skipping_ = false;
}

void LogFollower::read_lines(const std::function<void(std::string_view)>& on_line) {
  if (!fd_.valid()) return;
  for (;;) {
    // Where this line starts: the file offset (kept here rather than asked
    // for at every line) less what the buffer still holds.
    const off_t line_start = offset_ - static_cast<off_t>(end_ - begin_);
    line_.clear();
    bool complete = false, failed = false, consumed = false;
    while (!complete) {
      if (begin_ == end_) {
        ssize_t n;
        do n = ::read(fd_.get(), buffer_, sizeof buffer_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
          failed = n < 0;
          break;
        }
        begin_ = 0;
        end_ = static_cast<size_t>(n);
        offset_ += n;
        bytes_read_ += static_cast<uint64_t>(n);
      }
      const char* start = buffer_ + begin_;
      const void* lf = std::memchr(start, '\n', end_ - begin_);
      size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : end_ - begin_;
      // Past the cap the line is dropped, and its bytes are passed over as
      // they come, in this call and the later ones, up to its line feed.
      if (!skipping_ && line_.size() + take > kMaxLogLine) {
        skipping_ = true;
        line_.clear();
      }
      if (!skipping_) line_.append(start, take);
      begin_ += take;
      consumed = true;
      complete = lf != nullptr;
    }
    if (skipping_) {
      if (!complete) return;  // the rest of the long line comes later
      skipping_ = false;
      continue;
    }
    if (!consumed && !failed) return;  // end of file
    if (!complete) {
      // Unfinished (or cut short by an error): read it again, whole, later.
      // This comes before the UTF-8 check, so that a writer that stopped in
      // the middle of a character does not lose its line. It is shorter than
      // the cap, so that is all that is read again.
      off_t now = ::lseek(fd_.get(), line_start, SEEK_SET);
      offset_ = now >= 0 ? now : std::max<off_t>(::lseek(fd_.get(), 0, SEEK_CUR), 0);
      begin_ = end_ = 0;
      return;
    }
    if (!is_valid_utf8(line_)) return;  // dropped; the next lines come next time
    on_line(line_);
  }
}

LogPatterns::LogPatterns() {
  for (int i = 0; i < 5; ++i) {
    int error;
    PCRE2_SIZE offset;
    codes_[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatterns[i]), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!codes_[i]) std::abort();
    pcre2_jit_compile(codes_[i], PCRE2_JIT_COMPLETE);  // interpreted when JIT is unavailable
  }
  match_ = pcre2_match_data_create(2, nullptr);
  if (!match_) std::abort();
}

LogPatterns::~LogPatterns() {
  pcre2_match_data_free(match_);
  for (pcre2_code* code : codes_) pcre2_code_free(code);
}

std::optional<LogEvent> LogPatterns::classify(std::string_view line) {
  for (int i = 0; i < 5; ++i) {
    if (line.find(kNeeded[i][0]) == std::string_view::npos &&
        (kNeeded[i][1].empty() || line.find(kNeeded[i][1]) == std::string_view::npos))
      continue;
    int rc = pcre2_match(codes_[i], reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                         PCRE2_NO_UTF_CHECK, match_, nullptr);
    if (rc < 0) continue;
    LogEvent event{kKinds[i], {}};
    if (rc >= 2) {
      PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_);
      event.capture.assign(line.substr(ovector[2], ovector[3] - ovector[2]));
    }
    return event;
  }
  return std::nullopt;
}

std::optional<uint64_t> parse_log_number(std::string_view digits) { return parse_decimal_u64(digits); }

}  // namespace quillet
