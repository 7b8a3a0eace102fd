#include "base/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/text.h"

namespace quillet {
namespace {

// Six characters from [A-Za-z0-9]: with the exclusive create, enough that
// names taken by other saves are retried past.
std::string random_suffix() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // Without the kernel's randomness the process, a counter and the clock
    // still tell this name from other processes' and other calls'.
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull;
    x ^= counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
    x ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& byte : raw) {
      byte = static_cast<unsigned char>(x);
      x = (x >> 8) | (x << 56);
    }
  }
  std::string out;
  for (unsigned char byte : raw) out += kChars[byte % kChars.size()];
  return out;
}

Error write_error(const Path& path, const Error& why) {
  return fail("could not write {}: {}", display(path), why.message);
}

// The temporary file beside `path`, made by this call alone: O_EXCL refuses
// any entry already there, a link or a FIFO included, and a name another
// save holds is retried with another.
struct Temporary {
  Path path;
  UniqueFd fd;
};

Result<Temporary> create_temporary(const Path& path, std::string_view extension, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Path name = path;
    name += ".";
    name += std::string(extension);
    name += "-";
    name += random_suffix();
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return Temporary{std::move(name), std::move(fd)};
    if (errno != EEXIST) return system_error(errno);
  }
  return system_error(EEXIST);
}

// Creates the temporary file with `create_mode` (the umask applies), sets
// `exact` bits when given, writes it, flushes it and renames it over `path`;
// removes it on any failure.
Status replace_through_temporary(const Path& path, std::string_view extension, mode_t create_mode,
                                 std::optional<mode_t> exact, const WriteContents& write) {
  auto temporary = create_temporary(path, extension, create_mode);
  if (!temporary) return write_error(path, temporary.error());
  auto written = [&]() -> Status {
    const int fd = temporary->fd.get();
    if (exact && ::fchmod(fd, *exact) != 0) return write_error(path, system_error(errno));
    if (auto s = write(fd); !s) return s;
    if (::fsync(fd) != 0) return write_error(path, system_error(errno));
    // A file system may report a failed write only when the file is closed.
    if (::close(temporary->fd.release()) != 0) return write_error(path, system_error(errno));
    if (::rename(temporary->path.c_str(), path.c_str()) != 0) return write_error(path, system_error(errno));
    return {};
  }();
  if (!written) ::unlink(temporary->path.c_str());
  return written;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string errno_text(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may not be in `buffer`.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return ::strerror_r(err, buffer, sizeof buffer);
#else
  if (::strerror_r(err, buffer, sizeof buffer) != 0) return "Unknown error " + std::to_string(err);
  return buffer;
#endif
}

Error system_error(int err) { return Error{errno_text(err)}; }

Result<std::string> read_file(const Path& path, int* err_out) {
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.get() < 0) {
    if (err_out) *err_out = errno;
    return system_error(errno);
  }
  std::string out;
  // Reserving the size up front keeps a large file from being held twice
  // while the string grows.
  struct stat info;
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    out.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err_out) *err_out = errno;
      return system_error(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Reads the regular file at `path` into `out` (a std::string or FileBytes),
// by read_small_file's rules.
template <typename Bytes>
Status read_small_into(const Path& path, int* err_out, size_t limit, Bytes& out) {
  auto failed = [&](int err) -> Status {
    if (err_out) *err_out = err;
    return system_error(err);
  };
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.get() < 0) return failed(errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return failed(ENODEV);
  if (info.st_size > 0) out.reserve(std::min(static_cast<size_t>(info.st_size), limit));
  // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
  char buffer[65536];
  for (;;) {
    const size_t room = limit - out.size();  // out.size() <= limit here
    const size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t n = ::read(file.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    if constexpr (std::is_same_v<Bytes, std::string>) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (!out.append(buffer, static_cast<size_t>(n))) {
      return failed(ENOMEM);
    }
    if (out.size() > limit) return failed(EFBIG);
  }
  return {};
}

// Memory from the system for FileBytes: whole huge pages for a buffer of a
// huge page or more, asked to be backed by them.
constexpr size_t kHugePage = 2 * 1024 * 1024;

size_t mapping_size(size_t bytes) {
  const size_t unit = bytes >= kHugePage ? kHugePage : 4096;
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

Result<std::string> read_small_file(const Path& path, int* err_out, size_t limit) {
  std::string out;
  if (auto read = read_small_into(path, err_out, limit, out); !read) return read.error();
  return out;
}

Result<FileBytes> read_small_file_bytes(const Path& path, int* err_out, size_t limit) {
  FileBytes out;
  if (auto read = read_small_into(path, err_out, limit, out); !read) return read.error();
  return out;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    this->~FileBytes();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (data_) ::munmap(data_, capacity_);
}

bool FileBytes::reserve(size_t bytes) {
  if (bytes <= capacity_) return true;
  const size_t capacity = mapping_size(bytes);
  void* memory = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  if (capacity >= kHugePage) ::madvise(memory, capacity, MADV_HUGEPAGE);
#endif
  if (size_ > 0) std::memcpy(memory, data_, size_);
  if (data_) ::munmap(data_, capacity_);
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
  return true;
}

bool FileBytes::append(const char* bytes, size_t count) {
  if (size_ + count > capacity_ && !reserve(std::max(size_ + count, capacity_ * 2))) return false;
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

Status write_file(const Path& path, std::string_view bytes) {
  UniqueFd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.get() < 0) return system_error(errno);
  return write_all(file.get(), bytes);
}

Status replace_file(const Path& path, std::string_view bytes, std::string_view extension) {
  return replace_file_writing(path, extension, [&](int fd) -> Status {
    if (auto written = write_all(fd, bytes); !written) return write_error(path, written.error());
    return {};
  });
}

Status replace_file_writing(const Path& path, std::string_view extension, const WriteContents& write) {
  // The file keeps its permission bits; a new one gets the usual 0666 less
  // the umask, which open applies.
  struct stat info;
  std::optional<mode_t> keep;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) keep = info.st_mode & 07777;
  return replace_through_temporary(path, extension, keep ? *keep & 0777 : 0666, keep, write);
}

Status replace_file_with(const Path& path, std::string_view extension, mode_t mode,
                         const WriteContents& write) {
  return replace_through_temporary(path, extension, mode & 0777, mode & 07777, write);
}

Result<UniqueFd> create_fresh_file(const Path& path, mode_t mode) {
  // A second try covers a name that someone made again in between.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return fd;
    if (errno != EEXIST) return system_error(errno);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(errno);
  }
  return system_error(EEXIST);
}

Status create_dirs(const Path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error{errno_text(ec.value())};
  return {};
}

bool is_directory(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_no_follow(const Path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string display(const Path& path) { return lossy_utf8(path.native()); }

Result<MappedFile> MappedFile::open(const Path& path) {
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.get() < 0) return system_error(errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return system_error(ENODEV);
  MappedFile out;
  if (info.st_size == 0) return out;
  void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE,
                      file.get(), 0);
  if (data == MAP_FAILED) return system_error(errno);
  out.data_ = static_cast<const char*>(data);
  out.size_ = static_cast<size_t>(info.st_size);
  out.mapped_ = true;
  return out;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = "";
  other.size_ = 0;
  other.mapped_ = false;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(const_cast<char*>(data_), size_);
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = "";
    other.size_ = 0;
    other.mapped_ = false;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace quillet
