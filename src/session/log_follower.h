#pragma once
// Following the Roblox client's log: choosing the newest player log in the
// log directory, reading only the complete lines appended since the last
// read, and recognising the five kinds of lines the session cares about.

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.h"

typedef struct pcre2_real_code_8 pcre2_code_8;
typedef struct pcre2_real_match_data_8 pcre2_match_data_8;

namespace quillet {

// The newest regular file (links followed) of `dir` whose name contains
// "_Player_", not "CrashHandler", ends with ".log", and whose modification time
// is not before `since`; among equal times the one listed later. Nothing when
// the directory cannot be listed or nothing qualifies.
std::optional<Path> newest_player_log(const Path& dir, const timespec& since);

// The longest line handed on, its line feed included. A longer line is
// skipped as it is read, and never held whole nor read twice.
inline constexpr size_t kMaxLogLine = 64 * 1024;

// One open log file, read through an 8192-byte buffer from where the last
// read stopped.
class LogFollower {
 public:
  LogFollower() = default;
  ~LogFollower() { close(); }
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Follows `path` from its first byte. When it cannot be opened or is not a
  // regular file, nothing changes and the answer is false; the open never
  // waits (a FIFO without a writer is refused at once).
  bool open(const Path& path);
  void close();
  const std::optional<Path>& path() const { return path_; }

  // Hands every complete, valid UTF-8 line appended since the last call to
  // `on_line` (its line feed included). A line the writer has not finished is
  // left for a later call and then read whole; a line that is not UTF-8 is
  // dropped and ends this call; a line longer than kMaxLogLine is dropped,
  // its bytes passed over as they are read.
  void read_lines(const std::function<void(std::string_view line)>& on_line);

  // Bytes read from the file so far, for measurements.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  UniqueFd fd_;
  std::optional<Path> path_;
  char buffer_[8192];
  size_t begin_ = 0, end_ = 0;
  off_t offset_ = 0;  // the file offset: where the buffer's end lies in the file
  std::string line_;
  bool skipping_ = false;  // inside a line longer than kMaxLogLine
  uint64_t bytes_read_ = 0;
};

struct LogEvent {
  enum class Kind { Join, ServerAddress, RichPresence, Universe, Leave };
  Kind kind;
  std::string capture;  // the place id, the address, the JSON text, the universe id; empty for Leave
};

// The five line patterns, compiled once; used by one thread.
class LogPatterns {
 public:
  LogPatterns();
  ~LogPatterns();
  LogPatterns(const LogPatterns&) = delete;
  LogPatterns& operator=(const LogPatterns&) = delete;

  // The event of the first pattern that matches anywhere in the line (valid
  // UTF-8); nothing when none does.
  std::optional<LogEvent> classify(std::string_view line);

 private:
  pcre2_code_8* codes_[5] = {};
  pcre2_match_data_8* match_ = nullptr;
};

// A capture of ASCII decimal digits whose value fits 64 bits; else nothing
// (the patterns' \d also matches other scripts' digits).
std::optional<uint64_t> parse_log_number(std::string_view digits);

}  // namespace quillet
