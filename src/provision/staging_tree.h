#pragma once
// The staging directory of one unpacking, made entry by entry. Nothing is
// ever created through a symbolic link: every directory on the way to an
// entry is opened without following links and must be a real directory
// inside the staging directory, so an entry whose path passes through a link
// (even one the same archive made) is refused as an unsafe path.
//
// A system error says what failed on which path: "could not create {}: {}",
// "could not make the link {}: {}", ...

#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "provision/zip_entries.h"

namespace quillet {

class StagingTree {
 public:
  // Creates `dir` (mode 0777 before the umask; an existing one is used).
  static Result<StagingTree> create(const Path& dir);

  const Path& dir() const { return dir_; }

  // A directory entry: the directory and its parents.
  Status make_directory(const ArchiveEntry& entry);
  // A link entry: its parents, then the link to `target` unchanged.
  Status make_link(const ArchiveEntry& entry, const std::string& target);
  // A file entry's parent directories.
  Status make_parents(const ArchiveEntry& entry);

  // Every link made must resolve inside the staging directory, also by way
  // of the other links the archive made. The work for one link is bounded by
  // the lengths of at most 65 link targets, however deep the tree or long
  // the chains.
  Status check_links() const;

  // Creates (or truncates) a file entry's file, mode 0666 before the umask,
  // in parents made before. Safe to call from several threads at once.
  Result<UniqueFd> create_file(const ArchiveEntry& entry) const;

  // The entry's path, for messages.
  std::string shown(const ArchiveEntry& entry) const { return shown(entry, entry.components.size()); }

 private:
  StagingTree(Path dir, UniqueFd root) : dir_(std::move(dir)), root_(std::move(root)) {}

  // Opens the first `count` components of the entry's path as real
  // directories, creating missing ones when `create` is set.
  Result<UniqueFd> open_dirs(const ArchiveEntry& entry, size_t count, bool create) const;

  // The staging directory joined with the entry's first `count` components,
  // for messages.
  std::string shown(const ArchiveEntry& entry, size_t count) const;

  Path dir_;
  UniqueFd root_;
  std::vector<const ArchiveEntry*> links_;  // in the order they were made
};

}  // namespace quillet
