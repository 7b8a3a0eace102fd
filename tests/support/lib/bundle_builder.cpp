/*
 * Builds signed app bundles on disk for tests. seal_contents walks a Contents directory and gives
 * each path a seal entry: a cdhash for nested code, nothing when the heaviest matching rule omits
 * it, a symlink target, or SHA-1 and SHA-256 hashes. write_code_resources turns that recipe into
 * _CodeSignature/CodeResources with libplist. sign_bundle then passes the Info.plist and seal
 * bytes to sign_slice and writes the executable as a single slice or a universal binary.
 * make_test_app signs the inner bundle and library first, because their cdhashes become entries in
 * the outer seal.
 */
#include "support/lib/bundle_builder.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <plist/plist.h>

#include "base/regex.h"
#include "support/test_env.h"

namespace quillet::testing {
namespace {

// Returns the raw digest bytes, 20 for SHA-1 and 32 for SHA-256. A failed digest aborts the
// program instead of returning an error.
std::string digest(std::string_view bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr)) std::abort();
  return std::string(reinterpret_cast<const char*>(out), size);
}

plist_t data_node(const std::string& bytes) {
  return plist_new_data(bytes.data(), bytes.size());
}

// A plain_true rule is written as a bare boolean true. Any other rule becomes a dictionary holding
// only the flags that are set, plus a weight only when one is given.
plist_t rule_node(const SealRule& rule) {
  if (rule.plain_true) return plist_new_bool(1);
  plist_t dict = plist_new_dict();
  if (rule.nested) plist_dict_set_item(dict, "nested", plist_new_bool(1));
  if (rule.omit) plist_dict_set_item(dict, "omit", plist_new_bool(1));
  if (rule.optional) plist_dict_set_item(dict, "optional", plist_new_bool(1));
  if (rule.weight) plist_dict_set_item(dict, "weight", plist_new_real(*rule.weight));
  return dict;
}

// With not_dictionary the entry is bare data: the hash, or 20 zero bytes when there is none.
// Otherwise each field that is present becomes a key, and an entry with a cdhash also gets a fixed
// requirement string.
plist_t file_node(const SealFile& file) {
  if (file.not_dictionary) return data_node(file.hash.value_or(std::string(20, '\0')));
  plist_t dict = plist_new_dict();
  if (file.cdhash) plist_dict_set_item(dict, "cdhash", data_node(*file.cdhash));
  if (file.hash) plist_dict_set_item(dict, "hash", data_node(*file.hash));
  if (file.hash2) plist_dict_set_item(dict, "hash2", data_node(*file.hash2));
  if (file.optional) plist_dict_set_item(dict, "optional", plist_new_bool(1));
  if (file.cdhash) plist_dict_set_item(dict, "requirement", plist_new_string("cdhash H\"00\""));
  if (file.symlink) plist_dict_set_item(dict, "symlink", plist_new_string(file.symlink->c_str()));
  return dict;
}

// The chosen rule by weight (the last of equal weight), as the check reads it.
const SealRule* rule_for(const std::vector<SealRule>& rules, const std::string& path) {
  const SealRule* chosen = nullptr;
  for (const SealRule& rule : rules) {
    // A pattern that fails to compile never matches, so its rule can never be chosen.
    auto regex = Regex::compile(rule.pattern);
    if (!regex || !regex->search(path)) continue;
    // A rule without a weight counts as 1.0. For example, "Resources/en.lproj/locversion.plist"
    // under the default rules matches weights 1, 1000, 1100, 20, 1000 and 1100. The last rule of
    // weight 1100, "^Resources/.*\\.lproj/locversion.plist$", wins.
    if (!chosen || rule.weight.value_or(1.0) >= chosen->weight.value_or(1.0)) chosen = &rule;
  }
  return chosen;
}

}  // namespace

std::vector<SealRule> apple_default_rules() {
  return {
      {"^.*", std::nullopt, false, false, false, true},
      {"^.*\\.lproj/", 1000, false, true},
      {"^.*\\.lproj/locversion.plist$", 1100, true},
      {"^Base\\.lproj/", 1010},
      {"^Info\\.plist$", 20, true},
      {"^PkgInfo$", 20, true},
      {"^embedded\\.provisionprofile$", 20},
      {"^version\\.plist$", 20},
      {"^(.*/)?\\.DS_Store$", 2000, true},
      {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/(Automator|Spotlight|LoginItems))/", 10, false, false, true},
      {"^[^/]+$", 10, false, false, true},
      {"^Resources/", 20},
      {"^Resources/.*\\.lproj/", 1000, false, true},
      {"^Resources/.*\\.lproj/locversion.plist$", 1100, true},
      {"^Resources/Base\\.lproj/", 1010},
  };
}

// A linear search that returns the first entry with the key, or null.
SealFile* SealRecipe::find(std::string_view key) {
  for (SealFile& file : files)
    if (file.key == key) return &file;
  return nullptr;
}

// Every entry goes into files2. Only entries with a SHA-1 hash that are neither symlinks nor
// nested code also go into files. The rules dictionary always holds just "^Resources/", whatever
// the recipe says, while rules2 comes from spec.rules.
std::string write_code_resources(const SealRecipe& spec) {
  plist_t root = plist_new_dict();
  plist_t files = plist_new_dict();
  plist_t files2 = plist_new_dict();
  for (const SealFile& file : spec.files) {
    if (file.hash && !file.symlink && !file.cdhash)
      plist_dict_set_item(files, file.key.c_str(), data_node(*file.hash));
    plist_dict_set_item(files2, file.key.c_str(), file_node(file));
  }
  plist_t rules = plist_new_dict();
  plist_dict_set_item(rules, "^Resources/", plist_new_bool(1));
  plist_t rules2 = plist_new_dict();
  for (const SealRule& rule : spec.rules) plist_dict_set_item(rules2, rule.pattern.c_str(), rule_node(rule));
  plist_dict_set_item(root, "files", files);
  plist_dict_set_item(root, "files2", files2);
  plist_dict_set_item(root, "rules", rules);
  plist_dict_set_item(root, "rules2", rules2);
  char* bytes = nullptr;
  uint32_t length = 0;
  if (spec.binary) plist_to_bin(root, &bytes, &length);
  else plist_to_xml(root, &bytes, &length);
  // libplist allocates the buffer, so it is copied and then released with free. Freeing root also
  // frees every node placed under it.
  std::string out(bytes, length);
  std::free(bytes);
  plist_free(root);
  return out;
}

SealRecipe seal_contents(const Path& contents, std::string_view executable_path,
                       const std::map<std::string, std::string>& nested, std::vector<SealRule> rules) {
  SealRecipe spec;
  spec.rules = std::move(rules);
  std::vector<std::string> paths;
  // The iterator does not follow directory symlinks, so a link to a directory is listed but never
  // entered.
  for (auto it = std::filesystem::recursive_directory_iterator(contents);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string path = it->path().lexically_relative(contents).string();
    if (nested.count(path)) {
      // A nested path stands for its whole subtree through its cdhash, so recursion into it is
      // turned off.
      if (it->is_directory()) it.disable_recursion_pending();
      paths.push_back(path);
      continue;
    }
    // is_directory follows links, so the is_symlink test keeps links to directories as entries.
    if (it->is_directory() && !it->is_symlink()) continue;
    paths.push_back(path);
  }
  // Sorting makes the order of spec.files stable, whatever order the walk returns.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    // Skips the main executable and any earlier CodeResources, so signing a second time does not
    // seal the previous signature.
    if (path == executable_path || path.rfind("_CodeSignature/", 0) == 0) continue;
    SealFile file;
    file.key = path;
    // Nested code gets only its cdhash and skips the rule lookup, so no rule can omit or mark it
    // optional.
    if (auto cdhash = nested.find(path); cdhash != nested.end()) {
      file.cdhash = cdhash->second;
      spec.files.push_back(std::move(file));
      continue;
    }
    const SealRule* rule = rule_for(spec.rules, path);
    if (rule && rule->omit) continue;
    file.optional = rule && rule->optional;
    const Path full = contents / path;
    struct stat info;
    // lstat rather than stat, so a link is recorded by its target text instead of being hashed
    // through. A path that vanished during the walk aborts.
    if (::lstat(full.c_str(), &info) != 0) std::abort();
    if (S_ISLNK(info.st_mode)) {
      file.symlink = std::filesystem::read_symlink(full).string();
    } else {
      auto bytes = read_file(full);
      if (!bytes) std::abort();
      file.hash = sha1_of(*bytes);
      file.hash2 = sha256_of(*bytes);
    }
    spec.files.push_back(std::move(file));
  }
  return spec;
}

std::string info_plist(std::string_view executable, std::string_view identifier, bool binary) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleExecutable", plist_new_string(std::string(executable).c_str()));
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(std::string(identifier).c_str()));
  plist_dict_set_item(root, "CFBundlePackageType", plist_new_string("APPL"));
  plist_dict_set_item(root, "CFBundleShortVersionString", plist_new_string("0.700.0"));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (binary) plist_to_bin(root, &bytes, &length);
  else plist_to_xml(root, &bytes, &length);
  std::string out(bytes, length);
  std::free(bytes);
  plist_free(root);
  return out;
}

// Writes Info.plist only when it is missing, before the walk, so the seal covers it unless a rule
// omits it. edit_seal runs before the seal is written, so CodeResources and the signed slice both
// carry the edited bytes.
SignedBundle sign_bundle(const Path& contents, const BundleRecipe& spec) {
  const Path plist_path = contents / "Info.plist";
  if (!std::filesystem::exists(plist_path))
    write_text(plist_path, spec.info_plist.value_or(info_plist(spec.executable, spec.slice.directory.identifier,
                                                               spec.binary)));
  const std::string executable_path = "MacOS/" + spec.executable;
  std::filesystem::create_directories(contents / "MacOS");
  SealRecipe seal = seal_contents(contents, executable_path, spec.nested, spec.rules);
  seal.binary = spec.binary;
  if (spec.edit_seal) spec.edit_seal(seal);
  const std::string resources = write_code_resources(seal);
  write_text(contents / "_CodeSignature/CodeResources", resources);

  SliceRecipe slice = spec.slice;
  if (!slice.info_plist) slice.info_plist = read_text(plist_path);
  // The slice binds exactly the seal bytes written to disk, unless the recipe supplies its own.
  if (!slice.code_resources) slice.code_resources = resources;
  SignedSlice x86 = sign_slice(slice);
  // The x86-64 slice's cdhash is the bundle's main one. With arm64, the list also gets the arm64
  // cdhash.
  SignedBundle out{x86.cdhash, {x86.cdhash}};
  if (spec.arm64) {
    SliceRecipe arm = slice;
    arm.cpu_type = CPU_ARM64;
    SignedSlice other = sign_slice(arm);
    out.cdhashes.push_back(other.cdhash);
    write_text(contents / executable_path, universal({{CPU_X86_64, x86.bytes}, {CPU_ARM64, other.bytes}}));
  } else {
    write_text(contents / executable_path, x86.bytes);
  }
  return out;
}

// Signs standalone code with default slice settings apart from the identifier. It returns the same
// cdhash layout as sign_bundle.
SignedBundle write_signed_code(const Path& path, const std::string& identifier, bool arm64) {
  SliceRecipe slice;
  slice.directory.identifier = identifier;
  SignedSlice x86 = sign_slice(slice);
  if (!arm64) {
    write_text(path, x86.bytes);
    return {x86.cdhash, {x86.cdhash}};
  }
  slice.cpu_type = CPU_ARM64;
  SignedSlice other = sign_slice(slice);
  write_text(path, universal({{CPU_X86_64, x86.bytes}, {CPU_ARM64, other.bytes}}));
  return {x86.cdhash, {x86.cdhash, other.cdhash}};
}

// Needs a fresh app path: create_symlink throws when Resources/fonts already exists.
void make_test_app(const Path& app, BundleRecipe spec) {
  const Path contents = app / "Contents";
  write_text(contents / "PkgInfo", "APPL????");
  write_text(contents / "Resources/AppIcon.icns", std::string(3000, 'i'));
  write_text(contents / TEST_APP_RESOURCE, std::string(20000, 'f'));
  write_text(contents / "Resources/content/textures/sky.png", std::string(70000, 's'));
  write_text(contents / "Resources/en.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Roblox\";");
  write_text(contents / "Resources/en.lproj/locversion.plist", "<plist/>");
  std::filesystem::create_symlink("content/fonts", contents / "Resources/fonts");

  const Path inner = contents / TEST_APP_NESTED / "Contents";
  write_text(inner / "Resources/inner.txt", "inner resource");
  BundleRecipe inner_spec;
  inner_spec.executable = "Inner";
  inner_spec.slice.directory.identifier = "com.roblox.Inner";
  // The inner bundle is signed before the outer one, because the outer seal records its cdhash
  // rather than its files.
  spec.nested[TEST_APP_NESTED] = sign_bundle(inner, inner_spec).cdhash;
  std::filesystem::create_directories(contents / "Frameworks");
  spec.nested[TEST_APP_LIBRARY] =
      write_signed_code(contents / TEST_APP_LIBRARY, "com.roblox.Helper").cdhash;
  sign_bundle(contents, spec);
}

std::string sha1_of(std::string_view bytes) { return digest(bytes, EVP_sha1()); }
std::string sha256_of(std::string_view bytes) { return digest(bytes, EVP_sha256()); }

}  // namespace quillet::testing
