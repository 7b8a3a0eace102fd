#include "provision/staging_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quillet {
namespace {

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

}  // namespace

Result<StagingTree> StagingTree::create(const Path& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    return fail("could not create {}: {}", display(dir), errno_text(errno));
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return fail("could not open {}: {}", display(dir), errno_text(errno));
  return StagingTree(dir, std::move(root));
}

std::string StagingTree::shown(const ArchiveEntry& e, size_t count) const {
  Path path = dir_;
  for (size_t i = 0; i < count; ++i) path /= e.components[i];
  return display(path);
}

Result<UniqueFd> StagingTree::open_dirs(const ArchiveEntry& e, size_t count, bool create) const {
  UniqueFd fd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return fail("could not open {}: {}", display(dir_), errno_text(errno));
  for (size_t i = 0; i < count; ++i) {
    const char* name = e.components[i].c_str();
    int next = ::openat(fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd.get(), name, 0777) != 0 && errno != EEXIST)
        return fail("could not create {}: {}", shown(e, i + 1), errno_text(errno));
      next = ::openat(fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int err = errno;
      struct stat st;
      if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(unsafe_path(e.raw));
      return fail("could not open {}: {}", shown(e, i + 1), errno_text(err));
    }
    fd = UniqueFd(next);
  }
  return fd;
}

Status StagingTree::make_directory(const ArchiveEntry& e) {
  auto dir = open_dirs(e, e.components.size(), true);
  if (!dir) return dir.error();
  return {};
}

Status StagingTree::make_parents(const ArchiveEntry& e) {
  auto dir = open_dirs(e, e.components.size() - 1, true);
  if (!dir) return dir.error();
  return {};
}

Status StagingTree::make_link(const ArchiveEntry& e) {
  auto dir = open_dirs(e, e.components.size() - 1, true);
  if (!dir) return dir.error();
  if (::symlinkat(e.target.c_str(), dir->get(), e.components.back().c_str()) != 0)
    return fail("could not make the link {}: {}", shown(e), errno_text(errno));
  links_.push_back(&e);
  return {};
}

Status StagingTree::check_links() const {
  for (const ArchiveEntry* e : links_) {
    char target[4096];
    std::string joined;
    for (const std::string& c : e->components) joined += (joined.empty() ? "" : "/") + c;
    ssize_t n = ::readlinkat(root_.get(), joined.c_str(), target, sizeof target);
    if (n < 0) return fail("could not read the link {}: {}", shown(*e), errno_text(errno));
    std::vector<std::string> directory(e->components.begin(), e->components.end() - 1);
    if (!link_stays_inside(root_.get(), directory,
                           std::string_view(target, static_cast<size_t>(n))))
      return fail(unsafe_link(e->raw));
  }
  return {};
}

Result<UniqueFd> StagingTree::create_file(const ArchiveEntry& e) const {
  auto parent = open_dirs(e, e.components.size() - 1, false);
  if (!parent) return parent.error();
  UniqueFd out(::openat(parent->get(), e.components.back().c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) {
    if (errno == ELOOP) return fail(unsafe_path(e.raw));
    return fail("could not create {}: {}", shown(e), errno_text(errno));
  }
  return out;
}

}  // namespace quillet
