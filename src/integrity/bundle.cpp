/*
 * Checks one app bundle, and the bundles nested inside it, against their code signatures.
 * verify_bundle finds the main executable through Info.plist and checks its code signature. It
 * then confirms that the signature's special slots seal the exact Info.plist and CodeResources
 * bytes it read. Next it verifies every piece of nested code that the seal names by cdhash, and
 * finally compares every file with the seal in check_sealed_files. WalkContext carries the
 * executable's path, the depth and the nested prefixes into that walk. The prefixes are only
 * filled in while the nested code is checked, so the nested checks must come first.
 */
#include "integrity/bundle.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include <plist/plist.h>

#include "base/digest.h"
#include "integrity/file_digest.h"

namespace quillet {
namespace {

Result<std::string> read_link(const Path& path) {
  // Starts with 256 bytes and doubles. readlink does not report truncation, so a result that fills
  // the buffer may be cut short and is retried. Example: a 300-byte target fills 256, then fits in
  // 512 and is returned at length 300.
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return system_error(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<std::string> executable_name(std::string_view info_plist) {
  auto plist = read_property_list(info_plist);
  if (!plist) return fail("bad Info.plist: {}", plist.error());
  plist_t root = plist->get();
  plist_t name = plist_get_node_type(root) == PLIST_DICT
                     ? plist_dict_get_item(root, "CFBundleExecutable")
                     : nullptr;
  // A root that is not a dictionary, a missing key and a non-string value all end here.
  if (!name || plist_get_node_type(name) != PLIST_STRING) return fail("Info.plist names no executable");
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(name, &length);
  std::string result(text ? text : "", text ? length : 0);
  // A name holding '/' would let "MacOS/" plus the name reach outside that directory, so it is
  // refused.
  if (result.find('/') != std::string::npos) return fail("bad executable name");
  return result;
}

// The special slot `slot` must hold the SHA-256 of `bytes`.
Result<bool> slot_matches(const CodeInfo& code, uint32_t slot, std::string_view bytes) {
  auto sealed = special_slot_hash(code.code_directory, slot);
  if (!sealed) return sealed.error();
  // A failure to read the code directory passes up as an error. An absent slot yields an empty
  // optional and counts as not sealed.
  return sealed->has_value() && **sealed == sha256(bytes);
}

bool sealed_by(const CodeInfo& code, const std::string& cdhash) {
  // Only a 20-byte cdhash can match. Any of the code's cdhashes is accepted, not just one.
  if (cdhash.size() != 20) return false;
  for (const std::string& hash : code.cdhashes)
    if (hash == cdhash) return true;
  return false;
}

// Reads an executable whole and checks its code signature; the error is the
// system's text or the check's. Executables are mapped rather than copied: the
// client's is large.
Result<CodeInfo> verify_code_file(const Path& path) {
  auto bytes = MappedFile::open(path);
  if (!bytes) return bytes.error();
  return verify_code_signature(bytes->bytes());
}

// One piece of nested code: a bundle directory or a single executable file.
Status verify_nested(const Path& contents, int depth, const std::string& key,
                     const std::string& cdhash, WalkContext& walk) {
  const Path path = contents / key;
  std::optional<CodeInfo> code;
  if (quillet::is_directory(path)) {
    // The prefix is recorded before the check so the walk skips this directory's files, which the
    // nested verify_bundle already covers.
    walk.nested_prefixes.push_back(key + "/");
    auto nested = verify_bundle(path / "Contents", depth + 1);
    if (!nested) return fail("{}: {}", key, nested.error());
    code = std::move(*nested);
  } else {
    auto nested = verify_code_file(path);
    if (!nested) return fail("{}: {}", key, nested.error());
    code = std::move(*nested);
  }
  if (!sealed_by(*code, cdhash)) return fail("{} is not the code that was sealed", key);
  return {};
}

}  // namespace

Result<CodeInfo> verify_bundle(const Path& contents, int depth) {
  if (depth > MAX_BUNDLE_DEPTH) return fail("bundles nested too deep");

  // Mapped like every file of the check: a FIFO or device in its place is
  // refused instead of being waited on or read without end.
  auto info_plist = MappedFile::open(contents / "Info.plist");
  if (!info_plist) return fail("bad Info.plist: {}", info_plist.error());
  auto name = executable_name(info_plist->bytes());
  if (!name) return name.error();

  WalkContext walk;
  walk.depth = depth;
  walk.executable_path = "MacOS/" + *name;
  auto code = verify_code_file(contents / walk.executable_path);
  if (!code) return fail("{}: {}", walk.executable_path, code.error());

  // The Info.plist bytes checked against the slot are the same mapped bytes that chose the
  // executable. The name that was used is therefore the name that was sealed.
  auto info_sealed = slot_matches(*code, SLOT_INFO_PLIST, info_plist->bytes());
  if (!info_sealed) return info_sealed.error();
  if (!*info_sealed) return fail("Info.plist was changed");

  auto resources = MappedFile::open(contents / SEAL_PATH);
  if (!resources) return fail("CodeResources: {}", resources.error());
  auto resources_sealed = slot_matches(*code, SLOT_RESOURCES, resources->bytes());
  if (!resources_sealed) return resources_sealed.error();
  if (!*resources_sealed) return fail("CodeResources was changed");

  auto seal = parse_code_resources(resources->bytes());
  if (!seal) return seal.error();

  // Only seal entries that carry a cdhash are nested code; every other entry is left to the file
  // walk.
  for (const auto& [key, entry] : seal->files2) {
    if (!entry.cdhash) continue;
    if (auto s = verify_nested(contents, depth, key, *entry.cdhash, walk); !s) return s.error();
  }

  // This runs after the nested loop, so walk.nested_prefixes is complete when the walk starts.
  if (auto s = check_sealed_files(contents, *seal, walk); !s) return s.error();
  return std::move(*code);
}

Status check_sealed_files(const Path& contents, const ResourceSeal& seal, const WalkContext& walk) {
  std::vector<BundleFile> files;
  if (auto s = list_bundle_files(contents, contents, files); !s) return s;

  // Indexed like seal.files2; it marks the entries that some file matched, and the unmarked ones
  // are checked for removal at the end.
  std::vector<bool> seen(seal.files2.size(), false);
  // Content checks are deferred and made together on a thread pool; everything
  // else is decided here in listing order, up to the first difference.
  std::vector<DigestCheck> checks;
  std::vector<const BundleFile*> checked;
  std::optional<Error> failure;

  for (const BundleFile& file : files) {
    const std::string& path = file.path;
    // The main executable and the seal itself are covered by the code signature, not by seal
    // entries.
    if (path == walk.executable_path || path == SEAL_PATH) continue;
    // Only in the outermost bundle is a regular file at FAST_FLAGS_PATH left out of the
    // comparison.
    if (walk.depth == 0 && path == FAST_FLAGS_PATH && file.type == FileType::Regular) continue;
    bool nested = false;
    for (const std::string& prefix : walk.nested_prefixes)
      if (path.compare(0, prefix.size(), prefix) == 0) nested = true;
    if (nested) continue;

    // A file whose path is not exact is never looked up, so only an omit rule can still keep it
    // from counting as added.
    auto position = file.exact ? seal.index.find(path) : seal.index.end();
    if (position == seal.index.end()) {
      if (rule_omits(seal.rules2, path)) continue;
      failure = fail("{} was added", path);
      break;
    }
    seen[position->second] = true;
    const SealEntry& entry = seal.files2[position->second].second;
    if (!entry.dictionary) {
      failure = fail("{} has no SHA-256 in the seal", path);
      break;
    }
    // Entries with a cdhash were checked as nested code; this catches single nested executables
    // that no prefix covers.
    if (entry.has_cdhash) continue;
    if (entry.symlink) {
      auto target = read_link(contents / path);
      if (!target) {
        failure = fail("{}: {}", path, target.error());
        break;
      }
      // The entry must still be a symlink, and its target is read from disk to be compared with
      // the sealed target.
      if (file.type != FileType::Symlink || !same_link_target(*target, *entry.symlink)) {
        failure = fail("{} was changed", path);
        break;
      }
      continue;
    }
    if (entry.hash2) {
      if (file.type != FileType::Regular) {
        failure = fail("{} was changed", path);
        break;
      }
      // Each queued check keeps the same index in `checks` and `checked`. `files` is not changed
      // after listing, so the stored pointers stay valid.
      checks.push_back({contents / path, *entry.hash2});
      checked.push_back(&file);
      continue;
    }
    failure = fail("{} has no SHA-256 in the seal", path);
    break;
  }

  // Every content check lies before the first other difference.
  if (auto differs = first_digest_failure(checks)) {
    // Maps the failing check's index back to its file's path through `checked`.
    const std::string& path = checked[differs->index]->path;
    if (differs->kind == DigestFailure::Kind::Unreadable) return fail("{}: {}", path, differs->error);
    return fail("{} was changed", path);
  }
  if (failure) return *failure;

  for (size_t i = 0; i < seal.files2.size(); ++i) {
    if (seen[i]) continue;
    const auto& [key, entry] = seal.files2[i];
    // An unmatched entry is excused only if it is a dictionary marked as nested code or optional;
    // anything else counts as removed.
    if (entry.dictionary && (entry.has_cdhash || entry.optional)) continue;
    return fail("{} was removed", key);
  }
  return {};
}

}  // namespace quillet
