#pragma once
// Test app bundles: resource seals (_CodeSignature/CodeResources) written the
// way Apple's signing tool writes them, with files2 entries carrying hash2,
// symlink, cdhash and optional, and rules2 shaped like Apple's default rules;
// and whole bundles signed with the test signer (test_signer.h), nested code
// included, which the test programs accept as Roblox's.
//
// Typical use:
//   make_test_app(dir / "Roblox.app");              // a small signed player app
//   write_text(contents / "Resources/x", "...");   // then change something
// or, for a bundle of one's own: write its files below Contents, sign nested
// code first, then sign_bundle(contents, spec).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "support/lib/test_signer.h"

namespace quillet::testing {

// One entry of rules2.
struct SealRule {
  std::string pattern;
  std::optional<double> weight;
  bool omit = false;
  bool optional = false;
  bool nested = false;
  bool plain_true = false;  // written as the boolean true instead of a dictionary
};

// The rules Apple's tool seals an application with (rules2).
std::vector<SealRule> apple_default_rules();

// One entry of files2. With none of the fields set the entry is an empty
// dictionary; `not_dictionary` writes the SHA-1 as bare data instead.
struct SealFile {
  std::string key;
  std::optional<std::string> hash = {};     // SHA-1, 20 bytes
  std::optional<std::string> hash2 = {};    // SHA-256, 32 bytes
  std::optional<std::string> symlink = {};
  std::optional<std::string> cdhash = {};   // 20 bytes
  bool optional = false;
  bool not_dictionary = false;
};

struct SealRecipe {
  std::vector<SealFile> files;
  std::vector<SealRule> rules = apple_default_rules();
  bool binary = false;  // a binary property list instead of XML

  SealFile* find(std::string_view key);
};

// The property list bytes of a seal (with the legacy files and rules
// dictionaries Apple's tool also writes).
std::string write_code_resources(const SealRecipe& spec);

// Seals what lies below `contents` as a signer does: every file that the rules
// do not omit, except the main executable and the seal itself, in sorted
// order; files of nested code (keys of `nested`, sealed by their cdhash) are
// not listed one by one. Optional rules mark their files optional.
SealRecipe seal_contents(const Path& contents, std::string_view executable_path,
                       const std::map<std::string, std::string>& nested = {},
                       std::vector<SealRule> rules = apple_default_rules());

// Info.plist text naming the executable and the bundle identifier.
std::string info_plist(std::string_view executable, std::string_view identifier,
                       bool binary = false);

struct BundleRecipe {
  std::string executable = "RobloxPlayer";
  // Written as Contents/Info.plist unless the file is there already;
  // nullopt: info_plist(executable, identifier).
  std::optional<std::string> info_plist;
  bool binary = false;  // Info.plist and the seal as binary property lists
  // Nested code already signed in place: seal key → the cdhash to seal.
  std::map<std::string, std::string> nested;
  std::vector<SealRule> rules = apple_default_rules();
  // Runs on the seal before it is written.
  std::function<void(SealRecipe&)> edit_seal;
  // The main executable's signature (x86-64 slice); Info.plist and the seal
  // are filled in. With `arm64` the executable is universal, this slice first.
  SliceRecipe slice;
  bool arm64 = false;
};

struct SignedBundle {
  std::string cdhash;                 // of the x86-64 slice
  std::vector<std::string> cdhashes;  // of every slice, in order
};

// Seals and signs the bundle at `contents`: Info.plist (when missing), then
// _CodeSignature/CodeResources, then MacOS/<executable>.
SignedBundle sign_bundle(const Path& contents, const BundleRecipe& spec = {});

// Signed executable code written at `path` (a library or helper tool).
SignedBundle write_signed_code(const Path& path, const std::string& identifier,
                               bool arm64 = false);

// The seal key and file of each part of make_test_app's bundle.
inline constexpr const char* TEST_APP_LIBRARY = "Frameworks/libHelper.dylib";
inline constexpr const char* TEST_APP_NESTED = "Frameworks/Inner.app";
inline constexpr const char* TEST_APP_RESOURCE = "Resources/content/fonts/Arial.ttf";

// A small player app at `app` (the .app directory), shaped like Roblox's:
// resources, a localization, a symbolic link, a signed library and a nested
// signed app, all sealed, and the main executable signed as the player.
// `spec` applies to the main bundle (its nested map is filled in).
void make_test_app(const Path& app, BundleRecipe spec = {});

std::string sha1_of(std::string_view bytes);
std::string sha256_of(std::string_view bytes);

}  // namespace quillet::testing
