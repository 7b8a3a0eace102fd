#include "base/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace quillet {
namespace {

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

Result<std::string> read_small_file(const Path& path, int* err_out, size_t limit) {
  auto failed = [&](int err) -> Result<std::string> {
    if (err_out) *err_out = err;
    return system_error(err);
  };
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.get() < 0) return failed(errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return failed(ENODEV);
  std::string out;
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
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > limit) return failed(EFBIG);
  }
  return out;
}

Status write_file(const Path& path, std::string_view bytes) {
  UniqueFd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.get() < 0) return system_error(errno);
  return write_all(file.get(), bytes);
}

Status replace_file(const Path& path, std::string_view bytes, std::string_view extension) {
  Path sibling = path;
  sibling += ".";
  sibling += std::string(extension);
  {
    UniqueFd file{::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.get() < 0) return system_error(errno);
    if (auto written = write_all(file.get(), bytes); !written) return written;
    if (::fsync(file.get()) != 0) return system_error(errno);
  }
  if (::rename(sibling.c_str(), path.c_str()) != 0) return system_error(errno);
  return {};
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
