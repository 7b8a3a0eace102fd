#include "provision/staging_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace quillet {
namespace {

// The links the archive made and the directories that hold them, as a tree
// in memory. A path through anything else is followed lexically: it holds no
// link. Each link is resolved once and remembered:
//   - inside, at a place of the tree (a node and the number of components
//     below it that hold no link), after `follows` other links;
//   - escapes: its target climbs out of the staging directory;
//   - never: it cannot resolve (a loop, or more than 64 links followed), so
//     it leads nowhere and never outside.
// A link's walk counts each link it meets as one substitution plus those the
// met link's own walk needed, so remembering gives the same answers as
// following every link afresh.
class LinkIndex {
 public:
  LinkIndex(int root, const std::vector<const ArchiveEntry*>& links) : root_(root) {
    nodes_.push_back(Node{});
    for (const ArchiveEntry* link : links) {
      uint32_t at = 0;
      for (size_t i = 0; i + 1 < link->components.size(); ++i) at = child(at, link->components[i], true);
      nodes_[child(at, link->components.back(), true)].link = link;
    }
  }

  // Whether `link` stays inside, or why not.
  Result<bool> stays_inside(const ArchiveEntry& link) {
    uint32_t at = 0;
    for (const std::string& c : link.components) at = child(at, c, false);
    if (nodes_[at].outcome == Outcome::Unknown) {
      if (Status s = resolve(at); !s) return s.error();
    }
    return nodes_[at].outcome != Outcome::Escapes;
  }

 private:
  static constexpr uint32_t kMaxFollows = 64;
  static constexpr uint32_t kNone = UINT32_MAX;
  enum class Outcome : uint8_t { Unknown, Busy, Inside, Escapes, Never };

  struct Node {
    uint32_t parent = kNone;
    const ArchiveEntry* link = nullptr;  // a link, else a directory
    Outcome outcome = Outcome::Unknown;  // links only
    uint32_t follows = 0;
    uint32_t place = 0, beyond = 0;      // where an inside link leads
  };

  // One link's walk along its target.
  struct Walk {
    uint32_t link;
    std::string target;
    size_t next = 0;   // into target
    uint32_t place, beyond = 0;
    uint32_t follows = 0;
  };

  uint32_t child(uint32_t parent, const std::string& name, bool create) {
    std::string key = std::to_string(parent) + '/' + name;
    auto it = children_.find(key);
    if (it != children_.end()) return it->second;
    if (!create) return kNone;
    nodes_.push_back(Node{parent});
    children_.emplace(std::move(key), static_cast<uint32_t>(nodes_.size() - 1));
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  Result<std::string> target_of(uint32_t node) const {
    std::string joined;
    for (const std::string& c : nodes_[node].link->components) joined += (joined.empty() ? "" : "/") + c;
    std::string text(4096, '\0');
    ssize_t n = ::readlinkat(root_, joined.c_str(), text.data(), text.size());
    if (n < 0) return system_error(errno);
    text.resize(static_cast<size_t>(n));
    return text;
  }

  Status push(std::vector<Walk>& stack, uint32_t node) {
    auto target = target_of(node);
    if (!target) return target.error();
    nodes_[node].outcome = Outcome::Busy;
    stack.push_back(Walk{node, std::move(*target), 0, nodes_[node].parent});
    return {};
  }

  // Ends the innermost walk with its outcome.
  void finish(std::vector<Walk>& stack, Outcome outcome) {
    Walk& w = stack.back();
    Node& n = nodes_[w.link];
    n.outcome = outcome;
    n.follows = outcome == Outcome::Never ? kMaxFollows + 1 : w.follows;
    n.place = w.place;
    n.beyond = w.beyond;
    stack.pop_back();
  }

  Status resolve(uint32_t start) {
    std::vector<Walk> stack;
    if (Status s = push(stack, start); !s) return s;
    while (!stack.empty()) {
      Walk& w = stack.back();
      if (w.next == 0 && !w.target.empty() && w.target.front() == '/') {
        finish(stack, Outcome::Escapes);
        continue;
      }
      if (w.next > w.target.size()) {
        finish(stack, Outcome::Inside);
        continue;
      }
      size_t end = w.target.find('/', w.next);
      if (end == std::string::npos) end = w.target.size();
      const std::string segment = w.target.substr(w.next, end - w.next);
      w.next = end + 1;
      if (segment.empty() || segment == ".") continue;
      if (segment == "..") {
        if (w.beyond > 0) {
          --w.beyond;
        } else if (w.place == 0) {
          finish(stack, Outcome::Escapes);
        } else {
          w.place = nodes_[w.place].parent;
        }
        continue;
      }
      if (w.beyond > 0) {
        ++w.beyond;
        continue;
      }
      const uint32_t met = child(w.place, segment, false);
      if (met == kNone) {
        w.beyond = 1;
        continue;
      }
      if (!nodes_[met].link) {
        w.place = met;
        continue;
      }
      // Another link: one substitution, plus its own walk's.
      if (++w.follows > kMaxFollows) {
        finish(stack, Outcome::Never);
        continue;
      }
      const Outcome outcome = nodes_[met].outcome;
      if (outcome == Outcome::Busy || stack.size() > kMaxFollows) {
        // A loop, or links nested deeper than can ever resolve: the walks
        // still open cannot resolve either. Only a loop is certain for the
        // inner ones; the others are worked out afresh when asked.
        const bool loop = outcome == Outcome::Busy;
        while (stack.size() > 1) {
          Walk& inner = stack.back();
          if (loop) finish(stack, Outcome::Never);
          else {
            nodes_[inner.link].outcome = Outcome::Unknown;
            stack.pop_back();
          }
        }
        finish(stack, Outcome::Never);
        continue;
      }
      if (outcome == Outcome::Unknown) {
        --w.follows;   // counted again when its walk is done
        w.next = w.next - segment.size() - 1;  // meet it again then
        if (Status s = push(stack, met); !s) return s;
        continue;
      }
      const Node& m = nodes_[met];
      w.follows += m.follows;
      if (w.follows > kMaxFollows || outcome == Outcome::Never) {
        finish(stack, Outcome::Never);
      } else if (outcome == Outcome::Escapes) {
        finish(stack, Outcome::Escapes);
      } else {
        w.place = m.place;
        w.beyond = m.beyond;
      }
    }
    return {};
  }

  int root_;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, uint32_t> children_;  // "parent/name" -> node
};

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

Status StagingTree::make_link(const ArchiveEntry& e, const std::string& target) {
  auto dir = open_dirs(e, e.components.size() - 1, true);
  if (!dir) return dir.error();
  if (::symlinkat(target.c_str(), dir->get(), e.components.back().c_str()) != 0)
    return fail("could not make the link {}: {}", shown(e), errno_text(errno));
  links_.push_back(&e);
  return {};
}

Status StagingTree::check_links() const {
  LinkIndex index(root_.get(), links_);
  for (const ArchiveEntry* e : links_) {
    auto inside = index.stays_inside(*e);
    if (!inside) return fail("could not read the link {}: {}", shown(*e), inside.error().message);
    if (!*inside) return fail(unsafe_link(e->raw));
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
