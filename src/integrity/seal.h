#pragma once
// The resource seal of an app bundle (_CodeSignature/CodeResources) and the
// listing of a bundle's files that is compared with it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/regex.h"
#include "base/result.h"
#include "integrity/plist_read.h"

namespace quillet {

// One entry of the seal's files2 dictionary, reduced to the keys the check
// reads; all other keys (the SHA-1 `hash` among them) are ignored.
struct SealEntry {
  bool dictionary = false;              // false: the entry is no dictionary at all
  bool has_cdhash = false;              // `cdhash` present, of any kind
  std::optional<std::string> cdhash;    // `cdhash` when it is data
  std::optional<std::string> symlink;   // `symlink` when it is a string
  std::optional<std::string> hash2;     // `hash2` when it is data
  bool optional = false;                // `optional` is the boolean true
};

struct ResourceRule {
  Regex pattern;
  double weight = 1.0;
  bool omit = false;
};

struct ResourceSeal {
  // Paths relative to the bundle's Contents directory, in the property list's order.
  std::vector<std::pair<std::string, SealEntry>> files2;
  std::vector<ResourceRule> rules2;

  // The entry sealed for `path`, or null.
  const SealEntry* find(std::string_view path) const;

  std::unordered_map<std::string, size_t> index;  // key → position in files2
};

// Parses a seal (an XML or binary property list).
Result<ResourceSeal> parse_code_resources(std::string_view bytes);

// Whether the rules exclude `path` from the seal: the matching rule of the
// greatest weight decides (the last of equal weight); no match, false.
bool rule_omits(const std::vector<ResourceRule>& rules, std::string_view path);

enum class FileType { Regular, Symlink, Fifo, CharDevice, BlockDevice, Socket };

struct BundleFile {
  std::string path;   // relative to the base, "/"-separated, invalid UTF-8 replaced
  FileType type;      // of the entry itself, links not followed
  bool exact = true;  // false when bad bytes of the name were replaced
};

// Appends every non-directory entry below `dir` (the base or a directory
// below it), depth first in the order the listing yields them.
Status list_bundle_files(const Path& base, const Path& dir, std::vector<BundleFile>& out);

// Whether a link target equals the sealed one as a path, component by
// component: repeated "/", a "." after the first component and a trailing "/"
// do not count.
bool same_link_target(std::string_view target, std::string_view sealed);


}  // namespace quillet
