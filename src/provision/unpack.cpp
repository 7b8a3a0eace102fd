#include "provision/unpack.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/edition.h"
#include "base/paths.h"
#include "base/text.h"
#include "provision/staging_tree.h"
#include "provision/zip_entries.h"

namespace quillet {
namespace {

constexpr size_t kCopyBuffer = 65536;

// Limits read from the central directory before anything is written. The
// client unpacks to about 230 MB in a few thousand entries, Studio to about
// 1.1 GB; each limit leaves them a wide margin.
constexpr uint64_t kMaxEntries = 100'000;
constexpr uint64_t kMaxUnpacked = uint64_t{8} << 30;  // bytes
// Deflate packs at most about 1032 to 1; real files of a megabyte or more
// stay far below this. Smaller entries are bound by the two limits above.
constexpr uint64_t kMaxRatio = 200;
constexpr uint64_t kRatioFrom = 1 << 20;  // bytes unpacked

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Removes the staging directory when the unpacking ends in any other way than
// its commit.
class StagingGuard {
 public:
  explicit StagingGuard(Path dir) : dir_(std::move(dir)) {}
  ~StagingGuard() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  void dismiss() { dir_.clear(); }

 private:
  Path dir_;
};

// Which entries are done, and the progress reports after entries 0, 64,
// 128, ... in the archive's order, on the calling thread. Each entry is
// looked at once on its way to being reported.
class UnpackProgress {
 public:
  UnpackProgress(size_t count, const ProgressFn& progress)
      : done_(count, false), progress_(progress), text_(fmt::format("Unpacking {}", product_name())) {}

  void done(uint64_t index) { done_[index] = true; }

  // The reports due: every entry from the last one on that is done, in order.
  // `due` gets the fractions to report.
  void collect(std::vector<double>& due) {
    const size_t count = done_.size();
    while (reported_ < count && done_[reported_]) {
      if ((reported_ & 63) == 0)
        due.push_back(static_cast<double>(reported_) / static_cast<double>(count));
      ++reported_;
    }
  }
  void send(std::vector<double>& due) {
    if (progress_)
      for (double fraction : due) progress_(text_, fraction);
    due.clear();
  }
  void report() {
    std::vector<double> due;
    collect(due);
    send(due);
  }

 private:
  std::vector<bool> done_;
  size_t reported_ = 0;  // entries before this index are done and reported
  const ProgressFn& progress_;
  std::string text_;
};

// Directories and links in the archive's order, and the parents of files;
// then the check that no link leads outside.
Status make_tree(zip_t* archive, StagingTree& tree, const std::vector<ArchiveEntry>& entries,
                 UnpackProgress& progress) {
  for (const ArchiveEntry& e : entries) {
    Status made;
    switch (e.kind) {
      case EntryKind::Directory:
        made = tree.make_directory(e);
        progress.done(e.index);
        break;
      case EntryKind::Link: {
        auto target = read_link_target(archive, e);
        made = target ? tree.make_link(e, *target) : Status(target.error());
        progress.done(e.index);
        break;
      }
      case EntryKind::File:
        made = tree.make_parents(e);
        if (e.superseded) progress.done(e.index);
        break;
    }
    if (!made) return made;
    progress.report();
  }
  return tree.check_links();
}

// Writes one file entry.
Status inflate_file(SharedArchive& archive, const StagingTree& tree, const ArchiveEntry& e,
                    std::vector<char>& buffer) {
  auto out = tree.create_file(e);
  if (!out) return out.error();
  auto failed = [&](const char* step, const std::string& why) {
    return fail("could not {} {}: {}", step, tree.shown(e), why);
  };
  Status copied = archive.copy(e, buffer, [&](std::string_view block) -> Status {
    if (Status s = write_all(out->get(), block); !s) return failed("write", s.error().message);
    return {};
  });
  if (!copied) return copied;
  if (::fchmod(out->get(), (e.mode & 0111) ? 0755 : 0644) != 0)
    return failed("set the permissions of", errno_text(errno));
  if (::close(out->release()) != 0) return failed("write", errno_text(errno));
  return {};
}

// The state shared by the inflating threads and the reporting thread.
struct Pool {
  std::mutex mutex;  // guards everything below, and the progress
  std::condition_variable changed;
  size_t next_job = 0;   // into the job list
  size_t finished = 0;   // jobs done
  bool stop = false;     // a failure happened; take no new jobs
  std::optional<std::pair<uint64_t, Error>> failure;  // lowest entry index wins
  unsigned running = 0;

  void fail_at(uint64_t index, Error error) {
    std::lock_guard lock(mutex);
    stop = true;
    if (!failure || index < failure->first) failure.emplace(index, std::move(error));
  }
};

// File contents, largest first, on several threads; progress on this one.
Status inflate_files(SharedArchive& archive, const StagingTree& tree,
                     const std::vector<ArchiveEntry>& entries, unsigned threads,
                     UnpackProgress& progress) {
  std::vector<const ArchiveEntry*> jobs;
  for (const ArchiveEntry& e : entries)
    if (e.kind == EntryKind::File && !e.superseded) jobs.push_back(&e);
  std::stable_sort(jobs.begin(), jobs.end(), [](const ArchiveEntry* a, const ArchiveEntry* b) {
    return a->size > b->size;
  });
  const unsigned workers =
      static_cast<unsigned>(std::clamp<size_t>(jobs.size(), 0, std::max(1u, threads)));
  Pool pool;
  pool.running = workers;

  auto work = [&] {
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
      const ArchiveEntry* job = nullptr;
      {
        std::lock_guard lock(pool.mutex);
        if (pool.stop || pool.next_job >= jobs.size()) break;
        job = jobs[pool.next_job++];
      }
      if (Status s = inflate_file(archive, tree, *job, buffer); !s) {
        pool.fail_at(job->index, s.error());
        break;
      }
      {
        std::lock_guard lock(pool.mutex);
        progress.done(job->index);
        ++pool.finished;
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
  for (unsigned w = 0; w < workers; ++w) pool_threads.emplace_back(work);
  {
    std::vector<double> due;
    std::unique_lock lock(pool.mutex);
    for (;;) {
      const size_t seen = pool.finished;
      const bool ended = pool.running == 0;
      progress.collect(due);
      lock.unlock();
      progress.send(due);
      lock.lock();
      if (ended) break;
      pool.changed.wait(lock, [&] { return pool.running == 0 || pool.finished != seen; });
    }
  }
  for (std::thread& t : pool_threads) t.join();
  if (pool.failure) return pool.failure->second;
  return {};
}

constexpr uint64_t kMB = 1048576;

uint64_t whole_mb(uint64_t bytes) { return bytes / kMB + (bytes % kMB != 0); }

// The total the entries declare, and each entry's compression ratio.
Status check_limits(const std::vector<ArchiveEntry>& entries) {
  uint64_t total = 0;
  for (const ArchiveEntry& e : entries) {
    if (e.size > kRatioFrom &&
        static_cast<unsigned __int128>(e.size) > static_cast<unsigned __int128>(e.packed) * kMaxRatio)
      return fail("the archive has an entry packed more tightly than {} to 1: {}", kMaxRatio,
                  lossy_utf8(e.raw));
    total += std::min(e.size, kMaxUnpacked + 1);  // no overflow, however many entries
  }
  if (total > kMaxUnpacked)
    return fail("the archive unpacks to {} MB, more than the {} MB allowed", whole_mb(total),
                kMaxUnpacked / kMB);
  return {};
}

// Every entry takes whole blocks of the file system, at least one.
uint64_t space_needed(const std::vector<ArchiveEntry>& entries, uint64_t block) {
  uint64_t total = 0;
  for (const ArchiveEntry& e : entries) {
    if (e.superseded) continue;
    const uint64_t blocks = std::max<uint64_t>(1, e.size / block + (e.size % block != 0));
    total += blocks * block;
  }
  return total;
}

// The space the central directory declares against the free space of `dir`.
Status check_free_space(const Path& dir, const std::vector<ArchiveEntry>& entries) {
  struct statvfs fs;
  if (::statvfs(dir.c_str(), &fs) != 0 || fs.f_frsize == 0) return {};  // cannot tell
  const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  const uint64_t needed = space_needed(entries, fs.f_frsize);
  if (needed <= free) return {};
  return fail("not enough free space in {}: {} MB needed, {} MB free", display(dir),
              whole_mb(needed), free / kMB);
}

// The client's executable must be there; then the staging directory becomes
// the build's directory with one rename.
Status commit(const Path& staging, const Build& build) {
  const Path executable = staging / std::string(archive_app_name()) / "Contents" / "MacOS" /
                          std::string(executable_name());
  if (!quillet::is_regular_file(executable))
    return fail("the download has no {} in it", executable_name());
  auto move = [](const Path& from, const Path& to) -> Status {
    if (::rename(from.c_str(), to.c_str()) != 0)
      return fail("could not rename {} to {}: {}", display(from), display(to), errno_text(errno));
    return {};
  };
  if (archive_app_name() != installed_app_name()) {
    Status s = move(staging / std::string(archive_app_name()),
                    staging / std::string(installed_app_name()));
    if (!s) return s;
  }
  const Path target = version_dir(build.upload);
  {
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
  }
  return move(staging, target);
}

}  // namespace

Path staging_dir(std::string_view upload) {
  return versions_dir() / (".staging-" + std::string(upload));
}

Status unpack_app(const Path& archive, const Build& build, const ProgressFn& progress) {
  return unpack_app_with_threads(archive, build, progress, usable_processors());
}

Status unpack_app_with_threads(const Path& archive_path, const Build& build,
                               const ProgressFn& progress, unsigned threads) {
  if (!is_plain_file_name(build.upload))
    return fail("the upload {} is not a plain file name", lossy_utf8(build.upload));
  if (auto s = create_dirs(versions_dir()); !s)
    return fail("could not create {}: {}", display(versions_dir()), s.error().message);
  const Path staging = staging_dir(build.upload);
  StagingGuard guard(staging);
  {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
  }

  auto archive = open_archive(archive_path, kMaxEntries);
  if (!archive) return archive.error();
  auto entries = read_entries(*archive);
  if (!entries) return entries.error();
  archive->fd.reset();  // the reader's own is enough from here on
  if (Status s = check_limits(*entries); !s) return s;
  if (Status s = check_free_space(versions_dir(), *entries); !s) return s;

  auto tree = StagingTree::create(staging);
  if (!tree) return tree.error();
  UnpackProgress reports(entries->size(), progress);
  if (Status s = make_tree(archive->zip.get(), *tree, *entries, reports); !s) return s;
  {
    SharedArchive shared(archive->zip.get());
    if (Status s = inflate_files(shared, *tree, *entries, threads, reports); !s) return s;
  }
  *archive = Archive{};
  if (Status s = commit(staging, build); !s) return s;
  guard.dismiss();
  return {};
}

}  // namespace quillet
