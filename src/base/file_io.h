#pragma once
// Small file-system helpers over POSIX calls. Paths are byte strings
// (std::filesystem::path on POSIX). Failures carry the bare system error text
// ("No such file or directory"); the caller, which knows what the file is for,
// builds the sentence around it. `errno_value` lets a caller tell causes apart.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet {

using Path = std::filesystem::path;

// Owns a file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// The system's text for an errno value, as strerror gives it.
std::string errno_text(int err);

// An Error holding errno_text(err).
Error system_error(int err);

// Reads a whole file. On failure `err_out` (when given) receives errno.
Result<std::string> read_file(const Path& path, int* err_out = nullptr);

// The most read_small_file reads by default. Settings and records are a few
// kilobytes; this leaves a wide margin and still bounds what a file in the
// wrong place can cost.
inline constexpr size_t kSmallFileLimit = 16 * 1024 * 1024;

// Reads a whole small file (settings, records, descriptions) that someone
// else may have replaced with anything. The open never blocks (a FIFO is not
// waited on), only a regular file is read (links followed), and at most
// `limit` bytes: a directory fails with "Is a directory", anything else that
// is not a regular file with "No such device", a longer file with "File too
// large". On failure `err_out` (when given) receives errno.
Result<std::string> read_small_file(const Path& path, int* err_out = nullptr,
                                    size_t limit = kSmallFileLimit);

// Bytes read from a file into memory of their own. A large file's are held
// in huge pages where the system offers them: the first use of memory costs
// a page fault a page, which for a file of megabytes is most of reading it.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  // Room for `bytes` in all; false when there is no memory for it.
  bool reserve(size_t bytes);
  bool append(const char* bytes, size_t count);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// read_small_file into FileBytes, for a file that may be megabytes long
// (config.json): the same rules, the same errors.
Result<FileBytes> read_small_file_bytes(const Path& path, int* err_out = nullptr, size_t limit = kSmallFileLimit);

// Creates or truncates `path` (mode 0666 before the umask) and writes `bytes`.
Status write_file(const Path& path, std::string_view bytes);

// Replaces `path` with `bytes` through a temporary file of this call's own
// beside it, "<path>.<extension>-" and six random characters, created
// exclusively (never through a link, never an existing entry), flushed to
// disk and renamed over `path`. A reader sees the old file or the new one,
// never a part; saves running at once each land whole, and the last rename
// wins. The new file takes `path`'s permission bits when `path` is a regular
// file (links followed), else 0666 before the umask. A link at `path` is
// replaced by the file, not followed. On any failure the temporary file is
// removed, `path` is as it was, and the error names it: "could not write
// {path}: {system error}".
Status replace_file(const Path& path, std::string_view bytes, std::string_view extension);

// Writes the new file's contents to the open temporary file; its error is
// passed on as it is, so it should name what failed.
using WriteContents = std::function<Status(int fd)>;

// replace_file with the contents written by `write`, for contents made as
// they are written.
Status replace_file_writing(const Path& path, std::string_view extension, const WriteContents& write);

// replace_file with the contents written by `write` and the permission bits
// `mode` (07777 bits, set exactly, whatever the umask).
Status replace_file_with(const Path& path, std::string_view extension, mode_t mode,
                         const WriteContents& write);

// Creates `path` as a new regular file of this call's own (`mode` before the
// umask) and opens it for writing. Whatever entry holds the name (a stale
// file, a link, a FIFO) is removed first and never opened, so nothing there
// is written through or waited on. For a name only this program writes, with
// one writer at a time (a download's partial file, a sibling written under a
// lock), whose leftovers the next write replaces. Errors are the system's
// text.
Result<UniqueFd> create_fresh_file(const Path& path, mode_t mode);

// Creates a directory with all missing parents (mode 0777 before the umask).
Status create_dirs(const Path& path);

// stat() and lstat() predicates; any error counts as false.
bool is_directory(const Path& path);        // follows links
bool is_regular_file(const Path& path);     // follows links
bool exists_no_follow(const Path& path);    // the entry itself, links included

// Path as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string display(const Path& path);

// A regular file's whole contents mapped read-only into memory: a large file
// costs no copy and no fresh memory, and only the pages read become resident.
// The mapping shares the page cache, so a file truncated by someone else while
// it is mapped makes later reads of the lost part fault (SIGBUS); map only
// files nobody is expected to rewrite in place.
class MappedFile {
 public:
  // Fails with the system's text: "Is a directory" for a directory, "No such
  // device" for anything else that is not a regular file (FIFOs included,
  // which are never waited on).
  static Result<MappedFile> open(const Path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::string_view bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const char* data_ = "";
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace quillet
