#include "provision/unpack.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"

namespace quillet {
namespace {

constexpr size_t kCopyBuffer = 65536;
// Longest link target we accept; the system's own limit for a path.
constexpr uint64_t kMaxLinkTarget = 4095;


// The ZIP reader's description of a fault, in the archive reader's wording.
std::string describe_zip_error(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  const std::string detail = zip_error_strerror(error);
  switch (code) {
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP:
      return "unsupported Zip archive: " + detail;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_MEMORY:
      return "i/o error: " + detail;
    default:
      return "invalid Zip archive: " + detail;
  }
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens the archive. `open_error` gets the system error of opening the file;
// `zip_error` the reader's description of a damaged central directory.
ZipPtr open_archive(const Path& path, std::string& open_error, std::string& zip_fault) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    open_error = errno_text(errno);
    return nullptr;
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (!archive) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    zip_fault = describe_zip_error(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  return ZipPtr(archive);
}

enum class Kind { Directory, Link, File };

struct Entry {
  zip_uint64_t index = 0;
  std::string raw;
  std::vector<std::string> components;
  Kind kind = Kind::File;
  uint32_t mode = 0644;
  uint64_t size = 0;  // declared uncompressed size
  bool superseded = false;  // a later entry of the same path replaces this file
};

std::string unsafe_path(const std::string& raw) {
  return "the archive has an unsafe path: " + lossy_utf8(raw);
}
std::string unsafe_link(const std::string& raw) {
  return "the archive has an unsafe link: " + lossy_utf8(raw);
}

// The outcome of walking to a directory without following links.
struct Walk {
  UniqueFd fd;
  int err = 0;          // a system error
  bool unsafe = false;  // a component is a symbolic link
};

// Opens root/components[0..count) as real directories, creating missing ones
// when `create` is set. A symbolic link anywhere on the way makes the walk
// unsafe; it is never followed.
Walk walk_dirs(int root, const std::vector<std::string>& components, size_t count, bool create) {
  Walk w;
  w.fd = UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!w.fd.valid()) {
    w.err = errno;
    return w;
  }
  for (size_t i = 0; i < count; ++i) {
    const char* name = components[i].c_str();
    int next = ::openat(w.fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(w.fd.get(), name, 0777) != 0 && errno != EEXIST) {
        w.err = errno;
        return w;
      }
      next = ::openat(w.fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int err = errno;
      struct stat st;
      if (::fstatat(w.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        w.unsafe = true;
      } else {
        w.err = err;
      }
      return w;
    }
    w.fd = UniqueFd(next);
  }
  return w;
}

// Turns a failed walk into the entry's message.
std::string walk_failure(const Walk& w, const Entry& e) {
  return w.unsafe ? unsafe_path(e.raw) : errno_text(w.err);
}

// Reads an entry's whole content into `out`, at most `limit` bytes. A content
// longer than its declared size, or than `limit`, stops the read.
Status read_small_entry(zip_t* archive, const Entry& e, uint64_t limit, std::string& out,
                        bool& too_long) {
  too_long = false;
  ZipFilePtr file(zip_fopen_index(archive, e.index, 0));
  if (!file) return Error{describe_zip_error(zip_get_error(archive))};
  char buffer[4096];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return Error{describe_zip_error(zip_file_get_error(file.get()))};
    if (n == 0) return {};
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > e.size) return fail("File is larger than its declared uncompressed size");
    if (out.size() > limit) {
      too_long = true;
      return {};
    }
  }
}

// Follows a link's target through the links already made in the staging
// directory and answers whether it stays inside it.
bool link_stays_inside(int root, std::vector<std::string> position, std::string_view target) {
  std::vector<std::string> pending;  // segments still to walk, last one first
  auto push_target = [&](std::string_view text) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      segments.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.end(), segments.rbegin(), segments.rend());
  };
  if (!target.empty() && target.front() == '/') return false;
  push_target(target);
  int substitutions = 0;
  std::string joined;
  while (!pending.empty()) {
    std::string segment = std::move(pending.back());
    pending.pop_back();
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (position.empty()) return false;
      position.pop_back();
      continue;
    }
    position.push_back(segment);
    joined.clear();
    for (const std::string& p : position) {
      if (!joined.empty()) joined += '/';
      joined += p;
    }
    struct stat st;
    if (::fstatat(root, joined.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      continue;
    // Another link: walk on from its own directory along its target.
    if (++substitutions > 64) return true;  // a loop never resolves, so never escapes
    std::string inner(4096, '\0');
    ssize_t n = ::readlinkat(root, joined.c_str(), inner.data(), inner.size());
    if (n < 0) return false;
    inner.resize(static_cast<size_t>(n));
    if (!inner.empty() && inner.front() == '/') return false;
    position.pop_back();
    push_target(inner);
  }
  return true;
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The state shared by the inflating threads and the reporting thread.
struct Pool {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::vector<bool> done;     // per entry, in archive order
  size_t next_job = 0;        // into the job list
  bool stop = false;          // a failure happened; take no new jobs
  std::optional<std::pair<zip_uint64_t, std::string>> failure;  // lowest entry index wins
  unsigned running = 0;

  void fail_at(zip_uint64_t index, std::string message) {
    std::lock_guard lock(mutex);
    stop = true;
    if (!failure || index < failure->first) failure.emplace(index, std::move(message));
  }
};

// Writes one file entry through an already opened archive handle.
std::optional<std::string> extract_file(zip_t* archive, int root, const Entry& e, char* buffer) {
  Walk parent = walk_dirs(root, e.components, e.components.size() - 1, false);
  if (!parent.fd.valid() || parent.unsafe || parent.err) return walk_failure(parent, e);
  UniqueFd out(::openat(parent.fd.get(), e.components.back().c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) {
    if (errno == ELOOP) return unsafe_path(e.raw);
    return errno_text(errno);
  }
  ZipFilePtr file(zip_fopen_index(archive, e.index, 0));
  if (!file) return describe_zip_error(zip_get_error(archive));
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, kCopyBuffer);
    if (n < 0) return describe_zip_error(zip_file_get_error(file.get()));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > e.size) return std::string("File is larger than its declared uncompressed size");
    const char* data = buffer;
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(out.get(), data, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      data += w;
      left -= static_cast<size_t>(w);
    }
  }
  if (::fchmod(out.get(), (e.mode & 0111) ? 0755 : 0644) != 0) return errno_text(errno);
  if (::close(out.release()) != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace

Path staging_dir(std::string_view upload) {
  return versions_dir() / (".staging-" + std::string(upload));
}

std::optional<std::vector<std::string>> enclosed_components(std::string_view raw_name) {
  if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!raw_name.empty() && raw_name.front() == '/') return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= raw_name.size()) {
    size_t end = raw_name.find('/', start);
    if (end == std::string_view::npos) end = raw_name.size();
    std::string_view part = raw_name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (components.empty()) return std::nullopt;
      components.pop_back();
      continue;
    }
    components.emplace_back(part);
  }
  return components;
}

bool link_target_allowed(std::string_view target, size_t name_components) {
  if (!target.empty() && target.front() == '/') return false;
  size_t climbs = 0;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    if (target.substr(start, end - start) == "..") ++climbs;
    start = end + 1;
  }
  return climbs < name_components;
}

Status unpack_app(const Path& archive, const Build& build, const ProgressFn& progress) {
  return unpack_app_with_threads(archive, build, progress, usable_processors());
}

Status unpack_app_with_threads(const Path& archive_path, const Build& build,
                               const ProgressFn& progress, unsigned threads) {
  if (!is_plain_file_name(build.upload))
    return fail("the upload {} is not a plain file name", lossy_utf8(build.upload));
  if (auto s = create_dirs(versions_dir()); !s) return s;
  const Path staging = staging_dir(build.upload);
  {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
  }

  std::string open_error, zip_fault;
  ZipPtr archive = open_archive(archive_path, open_error, zip_fault);
  if (!archive) {
    if (!open_error.empty()) return fail(open_error);
    return fail("damaged download: {}", zip_fault);
  }
  const zip_int64_t signed_count = zip_get_num_entries(archive.get(), 0);
  const size_t count = signed_count < 0 ? 0 : static_cast<size_t>(signed_count);
  const std::string text = fmt::format("Unpacking {}", product_name());

  // The staging directory, made by the first entry that needs it.
  UniqueFd root;
  auto staging_root = [&]() -> int {
    if (root.valid()) return root.get();
    if (::mkdir(staging.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
    int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    root = UniqueFd(fd);
    return fd;
  };

  Pool pool;
  pool.done.assign(count, false);
  size_t reported = 0;  // entries before this index are done and reported
  auto report_done_prefix = [&](const std::vector<bool>& done) {
    while (reported < count && done[reported]) {
      if ((reported & 63) == 0 && progress)
        progress(text, static_cast<double>(reported) / static_cast<double>(count));
      ++reported;
    }
  };

  // First pass, in the archive's order: check every entry, make directories
  // and links, and make the parents of files.
  std::vector<Entry> files;
  std::unordered_map<std::string, size_t> file_by_path;  // joined path -> position in files
  std::vector<std::pair<std::vector<std::string>, std::string>> links;  // components, raw name
  for (size_t i = 0; i < count; ++i) {
    Entry e;
    e.index = i;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) != 0)
      return fail(describe_zip_error(zip_get_error(archive.get())));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail("unsupported Zip archive: Password required to decrypt file");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
      return fail("unsupported Zip archive: Compression method not supported");
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (!name) return fail(describe_zip_error(zip_get_error(archive.get())));
    e.raw = name;

    auto components = enclosed_components(e.raw);
    if (!components) return fail(unsafe_path(e.raw));
    e.components = std::move(*components);

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    std::optional<uint32_t> mode;
    if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) == 0 &&
        attributes != 0) {
      if (system == ZIP_OPSYS_UNIX) {
        mode = attributes >> 16;
      } else if (system == ZIP_OPSYS_DOS) {
        mode = (attributes & 0x10) ? 040775u : 0100664u;
        if (attributes & 0x01) *mode &= ~0222u;
      }
    }
    e.mode = mode.value_or(0644);
    const char last = e.raw.empty() ? '\0' : e.raw.back();
    if (last == '/' || last == '\\') e.kind = Kind::Directory;
    else if (mode && (*mode & 0170000) == 0120000) e.kind = Kind::Link;
    else e.kind = Kind::File;

    int top = staging_root();
    if (top < 0) return fail(errno_text(-top));

    if (e.kind == Kind::Directory) {
      Walk w = walk_dirs(top, e.components, e.components.size(), true);
      if (w.unsafe || w.err) return fail(walk_failure(w, e));
      pool.done[i] = true;
    } else if (e.components.empty()) {
      return fail(unsafe_path(e.raw));
    } else if (e.kind == Kind::Link) {
      std::string target;
      bool too_long = false;
      if (auto s = read_small_entry(archive.get(), e, kMaxLinkTarget, target, too_long); !s)
        return s;
      if (too_long || target.find('\0') != std::string::npos) return fail(unsafe_link(e.raw));
      if (!is_valid_utf8(target))
        return fail("the link {} has a target that is not valid UTF-8", lossy_utf8(e.raw));
      if (!link_target_allowed(target, e.components.size())) return fail(unsafe_link(e.raw));
      Walk w = walk_dirs(top, e.components, e.components.size() - 1, true);
      if (w.unsafe || w.err) return fail(walk_failure(w, e));
      if (::symlinkat(target.c_str(), w.fd.get(), e.components.back().c_str()) != 0)
        return fail(errno_text(errno));
      links.emplace_back(e.components, e.raw);
      pool.done[i] = true;
    } else {
      Walk w = walk_dirs(top, e.components, e.components.size() - 1, true);
      if (w.unsafe || w.err) return fail(walk_failure(w, e));
      std::string joined;
      for (const std::string& c : e.components) joined += c + '/';
      auto [it, inserted] = file_by_path.try_emplace(joined, files.size());
      if (!inserted) {
        // The same file again: the later entry's content wins.
        files[it->second].superseded = true;
        pool.done[files[it->second].index] = true;
        it->second = files.size();
      }
      files.push_back(std::move(e));
    }
    report_done_prefix(pool.done);
  }

  // Every link must resolve inside the staging directory, also by way of the
  // other links the archive made.
  for (const auto& [components, raw] : links) {
    char target[4096];
    std::string joined;
    for (const std::string& c : components) joined += (joined.empty() ? "" : "/") + c;
    ssize_t n = ::readlinkat(root.get(), joined.c_str(), target, sizeof target);
    if (n < 0) return fail(errno_text(errno));
    std::vector<std::string> directory(components.begin(), components.end() - 1);
    if (!link_stays_inside(root.get(), directory, std::string_view(target, static_cast<size_t>(n))))
      return fail(unsafe_link(raw));
  }

  // Second pass: inflate the files, largest first, on several threads.
  std::vector<const Entry*> jobs;
  for (const Entry& e : files)
    if (!e.superseded) jobs.push_back(&e);
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Entry* a, const Entry* b) { return a->size > b->size; });
  const unsigned workers =
      static_cast<unsigned>(std::clamp<size_t>(jobs.size(), 0, std::max(1u, threads)));
  pool.running = workers;
  const int top = root.valid() ? root.get() : -1;

  auto work = [&](zip_t* first_handle) {
    ZipPtr own;
    zip_t* handle = first_handle;
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
      const Entry* job = nullptr;
      {
        std::lock_guard lock(pool.mutex);
        if (pool.stop || pool.next_job >= jobs.size()) break;
        job = jobs[pool.next_job++];
      }
      if (!handle) {
        std::string open_error_w, zip_fault_w;
        own = open_archive(archive_path, open_error_w, zip_fault_w);
        if (!own) {
          pool.fail_at(job->index, !open_error_w.empty() ? open_error_w
                                                         : "damaged download: " + zip_fault_w);
          break;
        }
        handle = own.get();
      }
      if (auto failure = extract_file(handle, top, *job, buffer.data())) {
        pool.fail_at(job->index, std::move(*failure));
        break;
      }
      {
        std::lock_guard lock(pool.mutex);
        pool.done[job->index] = true;
      }
      pool.changed.notify_one();
    }
    {
      std::lock_guard lock(pool.mutex);
      --pool.running;
    }
    pool.changed.notify_one();
  };

  std::vector<std::thread> pool_threads;
  for (unsigned w = 0; w < workers; ++w)
    pool_threads.emplace_back(work, w == 0 ? archive.get() : nullptr);
  {
    std::unique_lock lock(pool.mutex);
    for (;;) {
      std::vector<bool> snapshot = pool.done;
      bool finished = pool.running == 0;
      lock.unlock();
      report_done_prefix(snapshot);
      lock.lock();
      if (finished) break;
      pool.changed.wait(lock, [&] { return pool.running == 0 || pool.done != snapshot; });
    }
  }
  for (std::thread& t : pool_threads) t.join();
  if (pool.failure) return fail(pool.failure->second);
  root.reset();
  archive.reset();

  // The client's executable must be there.
  const Path executable = staging / std::string(archive_app_name()) / "Contents" / "MacOS" /
                          std::string(executable_name());
  if (!quillet::is_regular_file(executable)) {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
    return fail("the download has no {} in it", executable_name());
  }
  if (archive_app_name() != installed_app_name()) {
    if (::rename((staging / std::string(archive_app_name())).c_str(),
                 (staging / std::string(installed_app_name())).c_str()) != 0)
      return fail(errno_text(errno));
  }
  const Path target = version_dir(build.upload);
  {
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace quillet
