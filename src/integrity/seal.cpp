/*
 * Reads a CodeResources seal into its files2 entries and rules2 rules, picks the rule that governs
 * a path, lists a bundle's non-directory files, and compares symlink targets component by
 * component. parse_code_resources goes through read_property_list and then walks both dictionaries
 * with for_each_member in document order. ResourceSeal::index maps each key to its position in
 * files2, so find needs no scan. rule_omits ranks matching rules by total_order_key.
 * list_bundle_files turns a directory below the base into the relative prefix that list_below
 * recurses with.
 */
#include "integrity/seal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <plist/plist.h>

#include "base/text.h"

namespace quillet {
namespace {

// A null node or a node of another kind gives nullopt; a null pointer from libplist becomes an
// empty view. The view refers to the node's bytes, and seal_entry copies it into a std::string
// while the tree is still alive.
std::optional<std::string_view> data_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  return std::string_view(bytes ? bytes : "", bytes ? length : 0);
}

std::optional<std::string_view> string_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return std::string_view(text ? text : "", text ? length : 0);
}

// Only a boolean node counts: an integer 1 or the string "yes" gives nullopt, which every caller
// here turns into false.
std::optional<bool> bool_of(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

// A value that is not a dictionary gives an entry with every flag false and no values. has_cdhash
// comes from presence alone, before data_of filters by kind, so a string cdhash still marks the
// entry while leaving cdhash empty.
SealEntry seal_entry(plist_t value) {
  SealEntry entry;
  if (plist_get_node_type(value) != PLIST_DICT) return entry;
  entry.dictionary = true;
  plist_t cdhash = plist_dict_get_item(value, "cdhash");
  entry.has_cdhash = cdhash != nullptr;
  if (auto bytes = data_of(cdhash)) entry.cdhash = std::string(*bytes);
  if (auto text = string_of(plist_dict_get_item(value, "symlink"))) entry.symlink = std::string(*text);
  if (auto bytes = data_of(plist_dict_get_item(value, "hash2"))) entry.hash2 = std::string(*bytes);
  entry.optional = bool_of(plist_dict_get_item(value, "optional")).value_or(false);
  return entry;
}

// Calls `visit(key, value)` for each member of a dictionary, in document order.
template <typename Visit>
Status for_each_member(plist_t dict, Visit visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  // A null iterator after plist_dict_new_iter is reported as out of memory, and no member is
  // visited.
  if (!iter) return fail("out of memory");
  Status status;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    // A null value marks the end of the members; the key is freed on that path too.
    if (!value) {
      std::free(key);
      break;
    }
    // A null key is passed on as the empty string. The first failing visit stops the walk, and its
    // status is returned after the key and iterator are freed.
    status = visit(std::string(key ? key : ""), value);
    std::free(key);
    if (!status) break;
  }
  std::free(iter);
  return status;
}

// IEEE 754 total order as an integer key: negative numbers reversed below the
// positive ones, -NaN lowest and +NaN highest.
int64_t total_order_key(double value) {
  // For a negative double the sign bit stays and the other 63 bits are inverted, so larger
  // magnitudes give smaller keys. -0.0 (bits INT64_MIN) becomes -1, just below +0.0's key 0, and
  // -NaN lands near INT64_MIN.
  auto bits = std::bit_cast<int64_t>(value);
  if (bits < 0) bits ^= std::numeric_limits<int64_t>::max();
  return bits;
}

// Called only when readdir reports no usable type. The caller handles directories first, so the
// remaining modes map one to one.
Result<FileType> type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISLNK(mode)) return FileType::Symlink;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISCHR(mode)) return FileType::CharDevice;
  if (S_ISBLK(mode)) return FileType::BlockDevice;
  if (S_ISSOCK(mode)) return FileType::Socket;
  return fail("unknown file type");
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// `relative` is the raw path of `dir` below the base, empty or ending in "/".
Status list_below(const Path& dir, const std::string& relative, std::vector<BundleFile>& out) {
  // The DIR is closed on every return, including the error returns from deeper recursion.
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return fail("{}: {}", display(dir), errno_text(errno));
  const int fd = ::dirfd(listing.get());
  for (;;) {
    // errno is cleared so that a null readdir result can be told apart: the end of the listing
    // leaves it 0, and a failure sets it.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return system_error(errno);
      return {};
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool directory = false;
    std::optional<FileType> type;
    // d_type saves a stat per entry. DT_UNKNOWN or any other value falls to fstatat on the
    // directory's descriptor, with AT_SYMLINK_NOFOLLOW so that a link is typed as a link and not
    // as its target.
    switch (entry->d_type) {
      case DT_DIR: directory = true; break;
      case DT_REG: type = FileType::Regular; break;
      case DT_LNK: type = FileType::Symlink; break;
      case DT_FIFO: type = FileType::Fifo; break;
      case DT_CHR: type = FileType::CharDevice; break;
      case DT_BLK: type = FileType::BlockDevice; break;
      case DT_SOCK: type = FileType::Socket; break;
      default: {
        struct stat info;
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
        if (S_ISDIR(info.st_mode)) {
          directory = true;
        } else {
          auto kind = type_of_mode(info.st_mode);
          if (!kind) return kind.error();
          type = *kind;
        }
      }
    }
    // `path` keeps the raw bytes. Only real directories recurse, with `path` plus "/" as their
    // prefix, so a symlink to a directory is listed as a Symlink and never entered.
    std::string path = relative + name;
    if (directory) {
      if (auto s = list_below(dir / name, path + "/", out); !s) return s;
      continue;
    }
    // The stored path is the lossy UTF-8 form of the raw one, and exact records whether that
    // conversion changed anything: a name holding the byte 0xff gets a replacement character and
    // exact false.
    BundleFile file{lossy_utf8(path), *type, true};
    file.exact = file.path == path;
    out.push_back(std::move(file));
  }
}

// A path's components the way the seal compares link targets.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  // An absolute path starts with a "/" component, so "/a" and "a" differ. Empty parts from
  // repeated or trailing slashes are skipped, and ".." is kept as it is, so "a/../b" is not "b".
  if (!path.empty() && path.front() == '/') parts.push_back("/");
  size_t start = 0;
  // The `<=` lets the part after the last "/" be read; for "a/" that final part is empty and adds
  // nothing, and an empty path gives no parts.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // A leading "." of a relative path stays; every other "." is dropped.
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

// The lookup copies `path` into a std::string. The returned pointer stays valid only while files2
// is not changed.
const SealEntry* ResourceSeal::find(std::string_view path) const {
  auto it = index.find(std::string(path));
  return it == index.end() ? nullptr : &files2[it->second].second;
}

// Reader errors get the "bad CodeResources: " prefix, while a root that is not a dictionary gets
// the bare message. files2 and rules2 must both be present and both be dictionaries.
Result<ResourceSeal> parse_code_resources(std::string_view bytes) {
  auto plist = read_property_list(bytes);
  if (!plist) return fail("bad CodeResources: {}", plist.error());
  plist_t root = plist->get();
  if (plist_get_node_type(root) != PLIST_DICT) return fail("bad CodeResources");
  plist_t files = plist_dict_get_item(root, "files2");
  if (!files || plist_get_node_type(files) != PLIST_DICT) return fail("CodeResources has no files2");
  plist_t rules = plist_dict_get_item(root, "rules2");
  if (!rules || plist_get_node_type(rules) != PLIST_DICT) return fail("CodeResources has no rules2");

  ResourceSeal seal;
  auto added = for_each_member(files, [&](std::string key, plist_t value) -> Status {
    SealEntry entry = seal_entry(value);
    // A repeated key keeps its first place and its last value.
    auto [it, fresh] = seal.index.try_emplace(key, seal.files2.size());
    if (fresh) seal.files2.emplace_back(std::move(key), std::move(entry));
    else seal.files2[it->second].second = std::move(entry);
    return {};
  });
  if (!added) return added.error();
  // Each rules2 key is compiled as a regex, and the first key that fails aborts the parse with the
  // compiler's own message. A value that is not a dictionary, such as the boolean true, keeps
  // weight 1.0 and no omit.
  auto compiled = for_each_member(rules, [&](std::string key, plist_t value) -> Status {
    auto pattern = Regex::compile(key);
    if (!pattern) return pattern.error();
    ResourceRule rule{std::move(*pattern), 1.0, false};
    if (plist_get_node_type(value) == PLIST_DICT) {
      plist_t weight = plist_dict_get_item(value, "weight");
      // Only a real weight is read; an integer weight leaves the default 1.0.
      if (weight && plist_get_node_type(weight) == PLIST_REAL) plist_get_real_val(weight, &rule.weight);
      rule.omit = bool_of(plist_dict_get_item(value, "omit")).value_or(false);
    }
    seal.rules2.push_back(std::move(rule));
    return {};
  });
  if (!compiled) return compiled.error();
  return seal;
}

bool rule_omits(const std::vector<ResourceRule>& rules, std::string_view path) {
  const ResourceRule* chosen = nullptr;
  for (const ResourceRule& rule : rules) {
    if (!rule.pattern.search(path)) continue;
    // With >=, a later rule of equal weight replaces the chosen one. Comparing total_order_key
    // values gives NaN weights a place in the order, so a +NaN rule outranks +infinity.
    if (!chosen || total_order_key(rule.weight) >= total_order_key(chosen->weight)) chosen = &rule;
  }
  return chosen && chosen->omit;
}

Status list_bundle_files(const Path& base, const Path& dir, std::vector<BundleFile>& out) {
  // lexically_relative gives "." when dir is base, which becomes the empty prefix; any other
  // result gets a trailing "/", so base/Resources/deep gives "Resources/deep/".
  std::string relative = dir.lexically_relative(base).string();
  if (relative == ".") relative.clear();
  else if (!relative.empty()) relative += "/";
  return list_below(dir, relative, out);
}

bool same_link_target(std::string_view target, std::string_view sealed) {
  return components(target) == components(sealed);
}

}  // namespace quillet
